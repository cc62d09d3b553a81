// Outside programs for the agent's tools: shell commands after the policy
// review, test runners and Python scripts. A shell command or test run that
// goes ahead without a card runs confined (runtime_kernel/confined_command:
// read-only but its folder and a private temporary folder, the secret
// locations hidden, its own process namespace, the small environment); one
// the user allowed on a card or by an approved prefix runs with full access
// and Kelo's environment less the provider keys. Every child gets
// /dev/null as stdin and both outputs read whole but kept only to their
// first MiB each; when its time limit passes or the caller's cancel token is
// raised, its whole process group is killed, so nothing it started goes on
// changing files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/tool_answer.h"
#include "platform/cancel_token.h"
#include "runtime_kernel/confined_command.h"

namespace kelo {

// What a run came to, for the answer texts.
struct CommandOutcome {
    // The outputs, invalid UTF-8 replaced by U+FFFD.
    std::string standard_output{};
    std::string standard_error{};
    // The child could not be started: the system's text.
    std::optional<std::string> error{};
    // Present when the child exited by itself (not when a signal ended it).
    std::optional<int32_t> exit_code{};
    // The limit passed (or the cancel token was raised); the outputs are empty.
    bool timed_out = false;
};

inline constexpr std::chrono::milliseconds k_shell_time_limit{25000};
inline constexpr size_t k_shell_output_cap = 3000;

struct ShellOptions {
    // Counted from the start of the run, after the review.
    std::chrono::milliseconds time_limit = k_shell_time_limit;
    const CancelToken* cancel = nullptr;
};

// The tool `run_shell`: the trimmed command goes through the policy review;
// an approved one runs as `/bin/sh -c <command>` in command_folder(),
// confined unless the user approved it (is_command_approved). One that
// cannot run confined here gets the confirmation answer instead. Every
// outcome is one answer text.
std::string run_shell(std::string_view command, const ShellOptions& options = {});
// The same with how it ended: Refused when the review did not approve it
// (or there was no command), Done only for an exit status of 0, Failed for
// a command that could not start, ran out of time, was stopped or exited
// with another status, whatever it printed.
ToolAnswer run_shell_answer(std::string_view command, const ShellOptions& options = {});

// One program with its arguments, no shell, in `folder` (canonical when it
// resolves), confined unless `access` says Full. A program that cannot
// start, or cannot be confined, gives `error` and no exit code.
CommandOutcome run_test_command(const std::string& folder, const std::string& program,
                                const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                const CancelToken* cancel = nullptr, CommandAccess access = CommandAccess::Confined);

// `python3 -c <script>` in our own folder with PYTHONUTF8=1, on the calling
// thread; blocks until it ends, `limit` passes or `cancel` is raised (then
// `timed_out`, its whole process group killed).
CommandOutcome run_python_thread(std::string_view script, std::chrono::milliseconds limit, const CancelToken* cancel);

// Both outputs trimmed and joined ("(stderr) " before standard error), or a
// fixed text when both are empty; the error is not looked at.
std::string join_outputs(const CommandOutcome& outcome);

// The answer for an outcome: the error as it is, else both outputs trimmed
// and joined ("(stderr) " before standard error), a fixed text when both are
// empty, a web page replaced by its notice, and at most `cap` characters
// followed by "…(已截断)".
std::string merge_command_output(const CommandOutcome& outcome, size_t cap);

} // namespace kelo
