#include "platform/applescript.h"

#include <chrono>

#include "common/text.h"
#include "platform/process_run.h"

namespace kelo {

namespace {

// osascript has no limit of its own; one that hangs must not hold a caller
// for ever.
constexpr std::chrono::seconds k_osascript_time_limit{30};

} // namespace

std::string run_osascript(std::string_view script) {
    ProcessOptions options{.spawn = {.argv = {"osascript", "-e", std::string(script)}},
                           .time_limit = k_osascript_time_limit};
    Result<ProcessResult> run = run_process(options);
    // An answer cut off by the time limit is no answer.
    if (!run || run->end != RunEnd::Finished) return "";
    return std::string(trim(utf8_lossy(run->standard_output)));
}

} // namespace kelo
