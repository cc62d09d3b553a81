#include "tools/dispatch.h"

#include <set>

#include "tools/builtin_registry.h"
#include "tools/dispatch_texts.h"
#include "tools/mcp.h"
#include "tools/mcp_texts.h"
#include "tools/tool_catalogue.h"

namespace kelo {

namespace {

namespace texts = dispatch_texts;

constexpr std::string_view k_mcp_prefix = "mcp__";

// "mcp__" and at least one more "__" (counted without overlaps from the
// left, the prefix's own included).
bool is_mcp_form(std::string_view name) {
    if (!name.starts_with(k_mcp_prefix)) return false;
    return name.find("__", k_mcp_prefix.size()) != std::string_view::npos;
}

const std::set<std::string, std::less<>>& builtin_names() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> out;
        for (const Json& definition : builtin_tool_definitions())
            out.insert(definition["function"]["name"].get<std::string>());
        return out;
    }();
    return names;
}

// What a pattern says before its first slot.
std::string_view head_of(std::string_view pattern) { return pattern.substr(0, pattern.find("{}")); }

// The MCP client's answer opens with its own code, written before anything
// the server said: a result with its status, a refusal or a failure.
ToolOutcome mcp_outcome(std::string_view answer) {
    const std::string result_head(head_of(mcp_texts::result));
    if (answer.starts_with(result_head)) {
        return answer.substr(result_head.size()).starts_with("ok;") ? ToolOutcome::Done : ToolOutcome::Failed;
    }
    for (std::string_view refusal : {mcp_texts::requires_confirmation, mcp_texts::denied, mcp_texts::invalid_name})
        if (answer.starts_with(head_of(refusal))) return ToolOutcome::Refused;
    return ToolOutcome::Failed;
}

} // namespace

std::string dispatch_tool(std::string_view name, const Json& args, const ToolCallContext& context) {
    return dispatch_tool_answer(name, args, context).text;
}

ToolAnswer dispatch_tool_answer(std::string_view name, const Json& args, const ToolCallContext& context) {
    if (is_mcp_form(name)) {
        std::string answer = call_mcp_tool(name, args, context);
        const ToolOutcome outcome = mcp_outcome(answer);
        return {std::move(answer), outcome};
    }
    if (builtin_names().contains(name)) return answer_builtin_tool(name, args, context);
    return answer_refused(std::string(texts::unknown_action) + std::string(name));
}

} // namespace kelo
