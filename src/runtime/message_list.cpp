/*
 * Trims and filters chat histories and derives step records from them. trim_history works on a
 * whole list, while HistoryTail takes messages one at a time and passes the few it held to
 * trim_history, so both give the same result. AnsweredCalls is a streaming filter: it holds a
 * group of tool calls and answers until the next non-tool message or finish() decides it, so a
 * caller that leaves out finish() loses a group at the end. drop_unanswered_tool_calls runs a
 * whole list through that filter.
 */
#include "runtime/message_list.h"

#include <algorithm>
#include <iterator>

#include "runtime/analysis.h"

namespace kelo {

namespace {

constexpr size_t k_whole_history_limit = 21;
// Has to stay below the whole-history limit: the shortest list that gets trimmed has 22 messages,
// so its window starts at index 2 and cannot take in the first message a second time.
constexpr size_t k_recent_window = 20;

bool requests_tool_calls(const Json& message) {
    const Json* calls = find_member(message, "tool_calls");
    return has_role(message, "assistant") && calls && calls->is_array() && !calls->empty();
}

} // namespace

bool has_role(const Json& message, std::string_view role) {
    const Json* value = find_member(message, "role");
    return value && value->is_string() && value->get_ref<const std::string&>() == role;
}

Json read_call_arguments(const Json* arguments) {
    if (!arguments) return nullptr;
    if (!arguments->is_string()) return *arguments;
    Result<Json> parsed = parse_json(arguments->get_ref<const std::string&>());
    return parsed ? std::move(parsed).value() : *arguments;
}

MessageList trim_history(const MessageList& messages) {
    if (messages.size() <= k_whole_history_limit) return messages;
    MessageList kept{messages.front()};
    const auto window_start = messages.end() - static_cast<std::ptrdiff_t>(k_recent_window);
    // Starting at a user message means the tail cannot open with a tool message whose request was
    // cut off. With 30 messages the search covers indices 10 to 29; a hit at 13 keeps 1 + 17
    // messages. Without a hit the iterator is end() and the insert adds nothing.
    const auto user = std::find_if(window_start, messages.end(),
                                   [](const Json& message) { return has_role(message, "user"); });
    kept.insert(kept.end(), user, messages.end());
    return kept;
}

MessageList trim_history(MessageList&& messages) {
    if (messages.size() <= k_whole_history_limit) return std::move(messages);
    MessageList kept{std::move(messages.front())};
    const auto window_start = messages.end() - static_cast<std::ptrdiff_t>(k_recent_window);
    const auto user = std::find_if(window_start, messages.end(),
                                   [](const Json& message) { return has_role(message, "user"); });
    kept.insert(kept.end(), std::make_move_iterator(user), std::make_move_iterator(messages.end()));
    // The tail has been moved from, so the caller gets an empty list back instead of one with
    // hollow messages in it.
    messages.clear();
    return kept;
}

void drop_orphan_tool_messages(MessageList& messages) {
    size_t position = 0;
    while (position < messages.size()) {
        if (!has_role(messages[position], "tool")) {
            ++position;
            continue;
        }
        // Walks back over the run of tool messages, so that several answers to one request all
        // find the same assistant message. If it reaches 0, the list opens with tool messages and
        // they have no request.
        size_t before = position;
        while (before > 0 && has_role(messages[before - 1], "tool")) --before;
        if (before > 0 && requests_tool_calls(messages[before - 1])) {
            ++position;
            continue;
        }
        // The position stays as it is, because the erase moves the next message into this slot.
        messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(position));
    }
}

// Any message that does not join the held group settles it first, which keeps the output in input
// order. A tool message that comes while nothing is held is passed on: this filter does not remove
// orphans.
void AnsweredCalls::push(Json message) {
    if (!m_held.empty() && has_role(message, "tool")) {
        m_held.push_back(std::move(message));
        return;
    }
    settle();
    if (requests_tool_calls(message)) {
        m_held.push_back(std::move(message));
        return;
    }
    m_keep(std::move(message));
}

void AnsweredCalls::finish() { settle(); }

void AnsweredCalls::settle() {
    if (m_held.empty()) return;
    // A non-empty m_held starts with the requesting assistant message, and the rest are tool
    // messages; push() keeps it that way.
    const Json& calls = m_held.front()["tool_calls"];
    // One missing answer drops the group: with calls a and b and an answer to a only, the
    // assistant message and that answer both go.
    const bool answered = std::all_of(calls.begin(), calls.end(), [&](const Json& call) {
        const std::string id = text_or(call, "id");
        return std::any_of(m_held.begin() + 1, m_held.end(),
                           [&](const Json& tool) { return text_or(tool, "tool_call_id") == id; });
    });
    if (answered) {
        for (Json& message : m_held) m_keep(std::move(message));
    }
    m_held.clear();
}

void drop_unanswered_tool_calls(MessageList& messages) {
    MessageList kept;
    kept.reserve(messages.size());
    AnsweredCalls filter([&](Json message) { kept.push_back(std::move(message)); });
    for (Json& message : messages) filter.push(std::move(message));
    filter.finish();
    messages = std::move(kept);
}

// After 100 pushes m_first holds the first message and m_last the latest 21, which makes 22 and is
// enough for trim_history to trim. m_count still says 100.
void HistoryTail::push(Json message) {
    ++m_count;
    if (!m_first) {
        m_first = std::move(message);
        return;
    }
    m_last.push_back(std::move(message));
    // With the first message this keeps one more than the trim keeps whole,
    // so the trim of what is held is the trim of everything.
    if (m_last.size() > k_whole_history_limit) m_last.pop_front();
}

MessageList HistoryTail::take() {
    MessageList held;
    if (m_first) held.push_back(std::move(*m_first));
    for (Json& message : m_last) held.push_back(std::move(message));
    m_first.reset();
    m_last.clear();
    m_count = 0;
    return trim_history(std::move(held));
}

// Calls and answers are not matched by id: an assistant message with two calls and its two tool
// messages give two args entries, then two result entries.
Json collect_tool_steps(std::span<const Json> messages) {
    Json steps = Json::array();
    for (const Json& message : messages) {
        const Json* calls = find_member(message, "tool_calls");
        if (calls && calls->is_array()) {
            for (const Json& call : *calls) {
                const Json* function = find_member(call, "function");
                const Json* name = function ? find_member(*function, "name") : nullptr;
                const Json* arguments = function ? find_member(*function, "arguments") : nullptr;
                steps.push_back(Json{{"args", read_call_arguments(arguments)}, {"tool", name ? *name : Json(nullptr)}});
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
    // "/a/b/" has become "/a/b" here and gives "b"; "/" has become empty and is returned as it was
    // given.
    const size_t slash = rest.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return part.empty() ? std::string(path) : std::string(part);
}

} // namespace kelo
