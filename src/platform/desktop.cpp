#include "platform/desktop.h"

#include <string>
#include <vector>

#include "platform/process_run.h"
#include "platform/process_spawn.h"

namespace kelo {

namespace {

// Shells report a child ended by a signal as 128 + its number.
constexpr int k_signal_code_base = 128;

Result<int> run_opener(std::vector<std::string> argv, const OpenOptions& options) {
    const std::string program = argv.front();
    // The opened program may inherit the opener's outputs and outlive it, so
    // they go to /dev/null and only the opener itself is waited for.
    ProcessOptions process{.spawn = {.argv = std::move(argv)},
                           .stdout_mode = OutputMode::Discard,
                           .stderr_mode = OutputMode::Discard,
                           .time_limit = options.time_limit,
                           .cancel = options.cancel};
    Result<ProcessResult> run = run_process(process);
    if (!run) return run.error();
    if (run->end == RunEnd::TimedOut)
        return make_error(program + ": no answer within " + std::to_string(options.time_limit.count()) + " ms");
    if (run->end == RunEnd::Cancelled) return make_error(program + ": cancelled");
    const ExitStatus& status = run->status;
    return status.kind == ExitKind::Exited ? status.code : k_signal_code_base + status.code;
}

} // namespace

Result<int> shell_open(std::string_view target, const OpenOptions& options) {
    // The target is one argv element: nothing in it reaches a shell.
    return run_opener({"xdg-open", std::string(target)}, options);
}

Result<int> launch_desktop_entry(std::string_view entry_id, const OpenOptions& options) {
    return run_opener({"gtk-launch", std::string(entry_id)}, options);
}

} // namespace kelo
