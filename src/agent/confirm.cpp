#include "agent/confirm.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "agent/confirm_texts.h"
#include "common/clock.h"
#include "common/text.h"
#include "runtime_kernel/exec_policy.h"
#include "tool_impls/folder_organize.h"
#include "tools/mcp.h"

namespace kelo {

namespace {

namespace texts = confirm_texts;

constexpr std::string_view k_mcp_prefix = "mcp__";
constexpr int k_verdict_allow = 0;

constexpr std::string_view k_confirmed_tools[] = {
    "move_file", "trash_path", "write_file", "code_patch", "organize_folder", "code_patch_batch",
};

// Fills the "{}" slots of `pattern` in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    size_t from = 0;
    for (std::string_view value : values) {
        const size_t slot = pattern.find("{}", from);
        if (slot == std::string_view::npos) break;
        out.append(pattern.substr(from, slot - from));
        out.append(value);
        from = slot + 2;
    }
    out.append(pattern.substr(from));
    return out;
}

std::string argument_text(const Json& args, std::string_view key) { return text_or(args, key, "?"); }

// What follows the last "/": the whole path without one, "" after a trailing "/".
std::string file_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string shell_summary(const Json& args) {
    const std::string command = argument_text(args, "command");
    const std::string purpose = text_or(args, "purpose");
    if (purpose.empty()) return fill(texts::run_command, {command});
    return purpose + "\n" + std::string(texts::run_with_purpose) + command;
}

std::string mcp_summary(std::string_view tool) {
    const Json descriptor = mcp_tool_descriptor(tool);
    return fill(texts::mcp_summary, {text_or(descriptor, "server", "unknown"), text_or(descriptor, "tool", "unknown")});
}

bool needs_consent(std::string_view name, const Json& args) {
    if (name == "run_shell") return classify_command(text_or(args, "command")) != k_verdict_allow;
    return tool_needs_confirmation(name);
}

} // namespace

std::string tool_call_name(const Json& call) {
    const Json* function = find_member(call, "function");
    return function ? text_or(*function, "name") : std::string();
}

Json tool_call_arguments(const Json& call) {
    const Json* function = find_member(call, "function");
    const Json* arguments = function ? find_member(*function, "arguments") : nullptr;
    const std::string_view text =
        arguments && arguments->is_string() ? std::string_view(arguments->get_ref<const std::string&>()) : "{}";
    Result<Json> parsed = parse_json(text);
    return parsed ? std::move(*parsed) : Json::object();
}

uint64_t confirm_now_ms() {
    const int64_t now = now_unix_ms();
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

uint64_t confirm_expiry(uint64_t now_ms) {
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    return now_ms > largest - k_confirm_ttl_ms ? largest : now_ms + k_confirm_ttl_ms;
}

bool tool_needs_confirmation(std::string_view tool) {
    if (tool.starts_with(k_mcp_prefix)) return mcp_tool_needs_confirmation(tool);
    for (std::string_view name : k_confirmed_tools)
        if (tool == name) return true;
    return false;
}

std::vector<Json> pick_confirm_calls(const std::vector<Json>& calls, uint64_t now_ms) {
    std::vector<Json> actions;
    for (const Json& call : calls) {
        const std::string name = tool_call_name(call);
        Json args = tool_call_arguments(call);
        if (!needs_consent(name, args)) continue;
        Json action = Json::object();
        action["summary"] = action_summary(name, args);
        action["args"] = std::move(args);
        action["created_at_ms"] = now_ms;
        action["expires_at_ms"] = confirm_expiry(now_ms);
        action["tool"] = name;
        action["ttl_seconds"] = k_confirm_ttl_seconds;
        actions.push_back(std::move(action));
    }
    return actions;
}

std::string action_summary(std::string_view tool, const Json& args) {
    if (tool == "run_shell") return shell_summary(args);
    if (tool == "move_file")
        return fill(texts::move_summary,
                    {file_name(argument_text(args, "from")), file_name(argument_text(args, "to"))});
    if (tool == "trash_path") return file_name(argument_text(args, "path"));
    if (tool == "write_file") return fill(texts::write_summary, {file_name(argument_text(args, "path"))});
    if (tool == "code_patch") return fill(texts::patch_summary, {file_name(argument_text(args, "path"))});
    if (tool == "organize_folder") {
        const std::string path = argument_text(args, "path");
        return fill(texts::organize_summary, {file_name(path), std::to_string(count_visible_entries(path))});
    }
    if (tool.starts_with(k_mcp_prefix)) return mcp_summary(tool);
    return fill(texts::other_summary, {tool});
}

std::vector<std::string> action_summaries(const std::vector<Json>& actions) {
    std::vector<std::string> out;
    out.reserve(actions.size());
    for (const Json& action : actions) out.push_back(text_or(action, "summary", "?"));
    return out;
}

std::string confirm_request_summary(const std::vector<Json>& actions) {
    const std::vector<std::string> summaries = action_summaries(actions);
    const bool all_trash = !actions.empty() && std::all_of(actions.begin(), actions.end(), [](const Json& action) {
        const Json* tool = find_member(action, "tool");
        return tool && tool->is_string() && tool->get_ref<const std::string&>() == "trash_path";
    });
    if (!all_trash) return join(summaries, ";");
    if (summaries.size() == 1) return fill(texts::trash_one, {summaries.front()});
    return fill(texts::trash_many, {std::to_string(summaries.size()), join(summaries, texts::enumeration_comma)});
}

Json build_confirm_request(const std::vector<Json>& actions, uint64_t now_ms) {
    Json request = Json::object();
    request["actions"] = Json::array();
    for (const Json& action : actions) request["actions"].push_back(action);
    request["created_at_ms"] = now_ms;
    request["expires_at_ms"] = confirm_expiry(now_ms);
    request["kind"] = "confirm";
    request["summary"] = confirm_request_summary(actions);
    request["ttl_seconds"] = k_confirm_ttl_seconds;
    return request;
}

} // namespace kelo
