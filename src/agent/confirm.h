// Which tool calls of a model step wait for the user's consent, and the
// records that carry them to the page: one ConfirmAction per such call
// {args, created_at_ms, expires_at_ms, summary, tool, ttl_seconds} and the
// ConfirmRequest {actions, created_at_ms, expires_at_ms, kind "confirm",
// summary, ttl_seconds}. A confirmation lives 180 seconds, or less when
// KELO_CONFIRM_TTL_MS names fewer milliseconds (tests). A run_shell
// action the exec policy denies whatever the user says also carries
// `denied` true and says so in its summary; a request of such actions only
// carries `denied` true as well, so the page asks nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/tool_answer.h"
#include "tools/tool_context.h"

namespace kelo {

inline constexpr uint64_t k_confirm_ttl_ms = 180000;
inline constexpr char k_confirm_ttl_variable[] = "KELO_CONFIRM_TTL_MS";

// A confirmation's lifetime: k_confirm_ttl_ms, or the variable's smaller
// positive value. Never longer: the environment cannot stretch a consent.
uint64_t confirm_ttl_ms();
// The same in whole seconds, rounded up (180 by default).
uint64_t confirm_ttl_seconds();

// A ToolCall's function name, "" when it has none.
std::string tool_call_name(const Json& call);
// A ToolCall's arguments text ("{}" when it is not a text) parsed as JSON;
// an empty object when it does not parse. Any parsed value is kept, objects
// or not, except that an object loses a consent marker the model wrote.
Json tool_call_arguments(const Json& call);

// The current time in Unix milliseconds, 0 before 1970.
uint64_t confirm_now_ms();
// now_ms + confirm_ttl_ms(), saturating.
uint64_t confirm_expiry(uint64_t now_ms);

// The fixed rule for every tool but run_shell (whose command the exec policy
// judges) and agent_launch (which needs consent for any name but OpenClaw's):
// MCP tools as their server's trust says; move_file, trash_path,
// write_file, code_patch, organize_folder and code_patch_batch.
bool tool_needs_confirmation(std::string_view tool);

// One ConfirmAction per call that needs consent, in call order.
std::vector<Json> pick_confirm_calls(const std::vector<Json>& calls, uint64_t now_ms);

// The one-line description of an action shown to the user.
std::string action_summary(std::string_view tool, const Json& args);
// Each action's `summary`; "?" where it is missing or no text.
std::vector<std::string> action_summaries(const std::vector<Json>& actions);
// The line for the whole request: the bin wording when every action is a
// trash_path, else the summaries joined by ";".
std::string confirm_request_summary(const std::vector<Json>& actions);
// The ConfirmRequest of a step's actions.
Json build_confirm_request(const std::vector<Json>& actions, uint64_t now_ms);

// Remembers the actions of a ConfirmRequest that Kelo hands to the page
// (tool, arguments and the request's own times). Only remembered actions
// run, each once, before its expiry: the page cannot add or replay one.
void register_confirm_request(const Json& request);

// What running confirmed actions came to: the text the user reads and how
// each action ended, in order (none when the whole list was refused and
// nothing ran).
struct ConfirmedRun {
    std::string answer;
    std::vector<ToolOutcome> outcomes;
};

// The page command: runs the confirmed `actions` (a ConfirmRequest's
// `actions` as the page got them) through the dispatch entry and answers
// with the one result text or with a count of successes and failures.
// Refuses the whole list, running nothing, when it is empty, when any action
// has expired, or when any is not a remembered one.
// `context` is what the actions' tools get: the page's session and handle.
ConfirmedRun exec_confirmed(const Json& actions, const ToolCallContext& context);
// The same at a given time (Unix milliseconds).
ConfirmedRun exec_confirmed_at(const Json& actions, uint64_t now_ms, const ToolCallContext& context);

// The mark of one action: only one that did what it was asked counts as a
// success; a refusal, a failure and an outcome nobody told do not.
bool action_succeeded(ToolOutcome outcome);
// The mark of a whole run, the card's tick and the light alike: actions ran
// and every one succeeded. Never read from the answer's words.
bool confirmed_run_succeeded(const ConfirmedRun& run);

// The arguments to dispatch for one confirmed action: a copy, with the
// consent marker set for an MCP call whose arguments are an object.
Json mark_confirmed_args(std::string_view tool, const Json& args);

// For a confirmed run_shell action: records the command as approved (a chain
// or a command that changes state by its whole text, any other command by
// its prefix) unless the exec policy denies it. Errors are ignored.
void approve_shell_prefix(const Json& action);

} // namespace kelo
