// The preflights that observe before the model is called: each a decider
// that reads the prompt and gives a record ({schema, safe true, and for most
// a tool with its args}), and a runner that runs the record's tool through
// dispatch_tool and appends the call, its result and a rule text to the
// turn's messages, as if the assistant had made the call itself. The
// delivery preflight has no runner (the ask entry acts on its record); the
// program launch decider is in agent/program_launch.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "runtime/session.h"
#include "tools/tool_context.h"

namespace kelo {

// {safe, schema} for a whole follow-up answer ("检查一下"), or a prompt with
// a self word and an ability word but no path, link or code file name.
std::optional<Json> self_capability_preflight(std::string_view prompt);
// {args {}, safe, schema, tool "settings_status"} when the prompt's task kind
// is runtime_settings.
std::optional<Json> runtime_settings_preflight(std::string_view prompt);
// {args {goal}, rule, safe, schema, tool "kelo_deliver"} when the trimmed
// prompt names a document kind, corrects an earlier delivery, or is
// time-sensitive and asks for a deliverable.
std::optional<Json> delivery_preflight(std::string_view prompt);
// {args {limit 8, query, topic}, safe, schema, tool "github_repo_search"}
// when the prompt asks to research GitHub or open source.
std::optional<Json> github_research_preflight(std::string_view prompt);
// {args, query, safe, schema, tool} observing Xiaohongshu or Bilibili trends,
// or searching the web, when the prompt is a live-web query.
std::optional<Json> live_web_preflight(std::string_view prompt);
// The rule after a live web observation: the date text as the current time,
// and the year it names as the year to look for.
std::string live_web_rule(std::string_view date_text);

// Runners. Each call runs on the caller's thread with the turn's context and
// no limit of its own; a failed tool's text is the tool message like any
// other. Call ids are the runner's prefix and the clock read after the call.
//
// Three messages, or none when the record's `tool` is not a non-empty text.
void run_program_launch_preflight(MessageList& messages, const Json& record, const ToolCallContext& context);
void run_github_research_preflight(MessageList& messages, const Json& record, const ToolCallContext& context);
void run_live_web_preflight(MessageList& messages, const Json& record, const ToolCallContext& context);
// Three messages; a record without a text `tool` runs "settings_status".
void run_runtime_settings_preflight(MessageList& messages, const Json& record, const ToolCallContext& context);
// Seven messages: the three audit tools' calls and results, then the rule.
void run_self_capability_preflight(MessageList& messages, const Json& record, const ToolCallContext& context);

} // namespace kelo
