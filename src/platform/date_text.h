// The date text that records and prompts carry (`ts`, `created_at`,
// `updated_at`, the date line of the system prompt, the freshness contract's
// `current_time`) and the current year read from it. Which backend is built
// is decided when building: on Linux (date_text_linux.cpp) the local time as
// "YYYY-MM-DD HH:MM:SS", so texts compare in time order byte by byte; on
// macOS (date_text_macos.cpp) AppleScript's "get (current date) as string".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kelo {

// The date text of now.
std::string date_text();

// Where a date text comes from: date_text in the program, a fixed text in
// tests.
using DateSource = std::function<std::string()>;

// `moment` in local time as "YYYY-MM-DD HH:MM:SS"; "" when the system cannot
// convert it.
std::string local_date_text(std::chrono::system_clock::time_point moment);

// The year a date text names: its first run of exactly four ASCII digits that
// reads 2000-2100, or 2500-2700 (a Buddhist-era year, less 543). With none,
// `clock_year` when that reads 2000-2100, else 2026.
int year_from_date_text(std::string_view date_text, int clock_year);
// year_from_date_text with the local clock's year.
int year_of_date_text(std::string_view date_text);
// year_of_date_text(date_text()): asks anew on every call.
int current_year();

} // namespace kelo
