#include "platform/desktop.h"

#include <chrono>
#include <string>

#include "common/text.h"
#include "platform/process.h"

namespace kelo {

namespace {

// osascript has no limit of its own; one that hangs must not hold a caller
// (often a record writer asking for the date) for ever.
constexpr std::chrono::seconds k_osascript_time_limit{30};

// Shells report a child ended by a signal as 128 + its number.
constexpr int k_signal_code_base = 128;

} // namespace

std::string run_osascript(std::string_view script) {
    ProcessOptions options{.spawn = {.argv = {"osascript", "-e", std::string(script)}},
                           .time_limit = k_osascript_time_limit};
    Result<ProcessResult> run = run_process(options);
    // An answer cut off by the time limit is no answer.
    if (!run || run->end != RunEnd::Finished) return "";
    return std::string(trim(utf8_lossy(run->standard_output)));
}

std::string date_text() { return run_osascript("get (current date) as string"); }

Result<int> shell_open(std::string_view target) {
    // The target is one argv element: nothing in it reaches a shell. The
    // opened program may inherit xdg-open's outputs and outlive it, so they go
    // to /dev/null and only xdg-open itself is waited for.
    ProcessOptions options{.spawn = {.argv = {"xdg-open", std::string(target)}},
                           .stdout_mode = OutputMode::Discard,
                           .stderr_mode = OutputMode::Discard};
    Result<ProcessResult> run = run_process(options);
    if (!run) return run.error();
    const ExitStatus& status = run->status;
    return status.kind == ExitKind::Exited ? status.code : k_signal_code_base + status.code;
}

} // namespace kelo
