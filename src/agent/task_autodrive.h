// The auto-drive preflight: when the user only tells the latest code task
// to go on, the safe next step its resume decision names runs before the
// model is called, with at most one bounded verification command and, in
// the verify phase, the report or repair plan the test outcome calls for.
//
// The plan ("kelo.auto_drive_preflight.v1"): {args, auto_verify, domain,
// mode, objective, phase, reason, rollback_manifest, safe, schema, tool}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "runtime/session.h"
#include "tools/tool_context.h"

namespace kelo {

// The allow-list of test commands belongs to the test tools, which live
// above this folder; the program hands it in at start-up. Until it does,
// nothing is suggested or accepted, so no verification command is planned
// or run. Either member may be empty.
struct TestCommandAllowList {
    // The commands that suit a project folder.
    std::vector<std::string> (*suggested)(std::string_view dir) = nullptr;
    // Whether the exact command text is allowed for the folder.
    bool (*accepts)(std::string_view dir, std::string_view command) = nullptr;
};
// Replaces the list in use; safe while turns run.
void set_test_command_allow_list(const TestCommandAllowList& list);

// The plan for `prompt` over the latest task state
// (HOME/.kelo/tasks/latest.json); none without HOME or a readable state.
std::optional<Json> task_autodrive_preflight(std::string_view prompt);
// The plan for a continue prompt on a code task whose resume decision is
// not blocked and first names test_plan, code_report or code_repair_plan,
// and whose arguments can be built from the state; none otherwise.
std::optional<Json> build_task_autodrive_plan(std::string_view prompt, const Json& task_state);

// The first of the preferred verification commands (checks before tests)
// that the folder's suggestions hold and the allow-list accepts; none when
// `dir` is no existing folder.
std::optional<std::string> choose_verify_command(std::string_view dir);

struct AutoDriveCall {
    std::string tool;
    Json args;
};
// After a verification run in the verify phase: code_report when the run
// passed, code_repair_plan for a failed or timed-out run in `dir`, else none.
std::optional<AutoDriveCall> auto_drive_follow_up(const Json& plan, std::string_view dir,
                                                  std::string_view test_result);

// Runs the plan's tool, then the verification command when the plan allows
// it, the first result lists it and the allow-list still accepts it, then
// the follow-up; appends each call as the assistant's call and the tool
// message ("auto_drive_" ids), then one user message naming what ran.
// Appends nothing for a plan without a non-empty text `tool`. The calls go
// straight to dispatch_tool and block the caller (run_tests up to its own
// limit).
void run_task_autodrive_preflight(MessageList& messages, const Json& plan, const ToolCallContext& context);

} // namespace kelo
