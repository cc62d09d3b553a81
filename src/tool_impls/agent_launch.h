// The tools `agent_launch` and `open_program`: start an outside agent for the
// user. OpenClaw, the one registered program, has a recipe (a running
// gateway, its application, its command, its source checkout); any other
// agent is started as a command found on PATH or opened as an application
// bundle. Started programs run detached, their output appended to a log
// under ~/.kelo/open-programs/. Every answer is one line: "打开了 ..." ending
// in ";verified.ok=true)", or a failure text with its next step.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/tool_answer.h"
#include "platform/desktop.h"
#include "platform/detached_process.h"
#include "tool_impls/agent_discover.h"

namespace kelo {

struct LaunchOptions {
    AgentLookup lookup{};
    // A child that ends within this with a non-zero status or a signal was
    // no start; its output stays in the log.
    std::chrono::milliseconds early_exit_window{500};
    // Bytes one start may append to its log; the program's output past it
    // is dropped while it keeps running.
    uint64_t log_limit = k_detached_output_limit;
    // How long an application bundle's opener may take; it hears the
    // lookup's token.
    std::chrono::milliseconds open_limit = k_open_time_limit;
};

// HOME (or "") + "/.kelo/open-programs/" + log_name + ".log".
std::string open_program_log_path(std::string_view log_name);

// Starts `program` with `arguments` detached (a session of its own, stdin
// /dev/null, stdout and stderr appended to `log_path` up to the options'
// log limit, the log's folder made when missing) and lets it go: it is
// reaped when it ends, never stopped. The pid, or the failure text of the
// step that failed.
Result<uint32_t> spawn_detached_logged(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::optional<std::string>& working_folder, const std::string& log_path,
                                       const LaunchOptions& options = {});

// A name that is plain, not a path or an option: no "/", no control
// character, not beginning with "-" or ".".
bool is_plain_agent_name(std::string_view name);

// Both read KELO_TEST_DISABLE_AGENT_REAL_LAUNCH and
// KELO_TEST_DISABLE_AGENT_PROCESS_SCAN on every call (on only for "1").
// Done when the program started, was opened or already ran; a name they
// will not start is Refused, a start that failed Failed.
ToolAnswer agent_launch(const Json& args, const LaunchOptions& options = {});
ToolAnswer open_program(const Json& args, const LaunchOptions& options = {});

} // namespace kelo
