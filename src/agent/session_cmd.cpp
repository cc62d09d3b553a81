#include "agent/session_cmd.h"

#include <algorithm>

#include "runtime/analysis.h"

namespace kelo {

namespace {

constexpr size_t k_whole_history_limit = 21;
constexpr size_t k_recent_window = 20;
constexpr std::string_view k_fork_schema = "kelo.session_fork.v1";

bool has_role(const Json& message, std::string_view role) {
    const Json* value = find_member(message, "role");
    return value && value->is_string() && value->get_ref<const std::string&>() == role;
}

bool requests_tool_calls(const Json& message) {
    const Json* calls = find_member(message, "tool_calls");
    return has_role(message, "assistant") && calls && calls->is_array() && !calls->empty();
}

Json call_arguments(const Json* arguments) {
    if (!arguments) return nullptr;
    if (!arguments->is_string()) return *arguments;
    Result<Json> parsed = parse_json(arguments->get_ref<const std::string&>());
    return parsed ? std::move(parsed).value() : *arguments;
}

} // namespace

MessageList Conv::messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

void Conv::replace(MessageList messages) {
    MessageList old;
    {
        std::lock_guard lock(m_mutex);
        old.swap(m_messages);
        m_messages = std::move(messages);
    }
    // The old list is released outside the lock.
}

void reset_conv(Conv& conv) {
    std::lock_guard lock(conv.m_mutex);
    conv.m_messages.clear();
    // Started under the lock, so that emptying the conversation and switching
    // the session are one step for anyone who takes Conv.
    new_session();
}

Result<Json> session_resume(Conv& conv, std::string_view session_id) {
    Result<MessageList> loaded = load_session_messages(session_id);
    if (!loaded) return loaded.error();
    // A long session must not overflow every later request.
    conv.replace(trim_history(*loaded));
    set_current_session_id(std::string(session_id));
    return session_list();
}

Result<Json> session_fork_cmd(Conv& conv, std::string_view session_id, std::optional<std::string> until_turn_id) {
    Result<std::string> fork_id = fork_session(session_id, std::move(until_turn_id));
    if (!fork_id) return fork_id.error();
    Result<MessageList> loaded = load_session_messages(*fork_id);
    if (!loaded) return loaded.error();
    conv.replace(trim_history(*loaded));
    set_current_session_id(*fork_id);
    return Json{
        {"fork_session_id", *fork_id},
        {"schema", k_fork_schema},
        {"sessions", session_list()},
        {"source_session_id", session_id},
    };
}

void store_conv(Conv& conv, const MessageList& messages) { conv.replace(trim_history(messages)); }

MessageList trim_history(const MessageList& messages) {
    if (messages.size() <= k_whole_history_limit) return messages;
    MessageList kept{messages.front()};
    const auto window_start = messages.end() - static_cast<std::ptrdiff_t>(k_recent_window);
    const auto user = std::find_if(window_start, messages.end(),
                                   [](const Json& message) { return has_role(message, "user"); });
    kept.insert(kept.end(), user, messages.end());
    return kept;
}

void drop_orphan_tool_messages(MessageList& messages) {
    size_t position = 0;
    while (position < messages.size()) {
        if (!has_role(messages[position], "tool")) {
            ++position;
            continue;
        }
        size_t before = position;
        while (before > 0 && has_role(messages[before - 1], "tool")) --before;
        if (before > 0 && requests_tool_calls(messages[before - 1])) {
            ++position;
            continue;
        }
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(position));
    }
}

Json collect_tool_steps(std::span<const Json> messages) {
    Json steps = Json::array();
    for (const Json& message : messages) {
        const Json* calls = find_member(message, "tool_calls");
        if (calls && calls->is_array()) {
            for (const Json& call : *calls) {
                const Json* function = find_member(call, "function");
                const Json* name = function ? find_member(*function, "name") : nullptr;
                const Json* arguments = function ? find_member(*function, "arguments") : nullptr;
                steps.push_back(Json{{"args", call_arguments(arguments)}, {"tool", name ? *name : Json(nullptr)}});
            }
        }
        if (has_role(message, "tool")) {
            const std::string result = text_or(message, "content");
            steps.push_back(Json{{"analysis", analyze_tool_result(result)}, {"result", result}});
        }
    }
    return steps;
}

std::string path_basename(std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const size_t slash = rest.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return part.empty() ? std::string(path) : std::string(part);
}

} // namespace kelo
