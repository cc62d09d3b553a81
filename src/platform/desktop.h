// The desktop services Kelo asks the operating system for: AppleScript (a
// macOS program; on Linux it cannot start and every answer is empty), the
// date text of records, and opening a file, folder or address with the
// desktop's own program.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// Runs `osascript -e <script>` (no shell, no input; 30 s at most) and returns
// its standard output, lossily decoded and trimmed; "" when the program
// cannot start, as on Linux, or runs out of time.
std::string run_osascript(std::string_view script);
// The date text of records: run_osascript("get (current date) as string").
std::string date_text();
// The year a date text names: its first run of exactly four ASCII digits that
// reads 2000-2100, or 2500-2700 (a Buddhist-era year, less 543). With none,
// `clock_year` when that reads 2000-2100, else 2026.
int year_from_date_text(std::string_view date_text, int clock_year);
// The current year: year_from_date_text of date_text() and the local clock's
// year. Asks osascript anew on every call.
int current_year();
// Asks the desktop to open a file, folder, URL or application through
// xdg-open, the target as one argument; the outcome code (0 = opened, 128 +
// the signal number when xdg-open was killed), or an error with the system's
// text when xdg-open cannot be started.
Result<int> shell_open(std::string_view target);

} // namespace kelo
