#include "platform/desktop.h"

#include <time.h>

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

constexpr int k_first_year = 2000;
constexpr int k_last_year = 2100;
constexpr int k_first_buddhist_year = 2500;
constexpr int k_last_buddhist_year = 2700;
constexpr int k_buddhist_offset = 543;
// Only for a clock so far off that its year cannot be right either.
constexpr int k_fallback_year = 2026;

bool in_range(int value, int first, int last) { return value >= first && value <= last; }

int local_clock_year() {
    const time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_year + 1900;
}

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

int year_from_date_text(std::string_view date_text, int clock_year) {
    size_t position = 0;
    while (position < date_text.size()) {
        const size_t start = position;
        while (position < date_text.size() && date_text[position] >= '0' && date_text[position] <= '9') ++position;
        if (position == start) {
            ++position;
            continue;
        }
        if (position - start != 4) continue;
        const int value = std::stoi(std::string(date_text.substr(start, 4)));
        if (in_range(value, k_first_year, k_last_year)) return value;
        if (in_range(value, k_first_buddhist_year, k_last_buddhist_year)) return value - k_buddhist_offset;
    }
    // A fixed year would turn every current year after it into "the future".
    return in_range(clock_year, k_first_year, k_last_year) ? clock_year : k_fallback_year;
}

int current_year() { return year_from_date_text(date_text(), local_clock_year()); }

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
