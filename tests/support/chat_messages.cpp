/*
 * Builds chat history entries as JSON values, the assistant form extending the plain message with
 * its calls.
 */
#include "support/chat_messages.h"

namespace kelo::testing {

Json message(std::string_view role, std::string_view content) { return {{"content", content}, {"role", role}}; }

Json tool_message(std::string_view call_id, std::string_view content) {
    return {{"content", content}, {"role", "tool"}, {"tool_call_id", call_id}};
}

Json tool_call(std::string_view id, std::string_view name, std::string_view arguments) {
    return {{"function", {{"arguments", arguments}, {"name", name}}}, {"id", id}, {"type", "function"}};
}

Json assistant_with_calls(std::string_view content, const std::vector<Json>& calls) {
    Json out = message("assistant", content);
    // Set before the loop, so an empty `calls` still gives "tool_calls": [] and not a message
    // without the key.
    out["tool_calls"] = Json::array();
    for (const Json& call : calls) out["tool_calls"].push_back(call);
    return out;
}

} // namespace kelo::testing
