// UTF-8 text helpers: white space, code-point counting and cutting, case.
// Every function takes and returns UTF-8; "characters" are Unicode scalar values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// The Unicode White_Space property (U+3000 yes, U+200B no).
bool is_white_space(char32_t code_point);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// True when the text holds nothing but white space.
bool is_blank(std::string_view text);
// Runs of white space become one blank; the ends are trimmed.
std::string collapse_white_space(std::string_view text);
// The text without its white space (invalid sequences as U+FFFD), made in
// one pass without a decoded copy.
std::string remove_white_space(std::string_view text);
// The words between runs of white space, in order; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

std::u32string decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

size_t count_chars(std::string_view text);
// The first `count` characters (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, size_t count);
// The text without its first `count` characters.
std::string_view drop_chars(std::string_view text, size_t count);
// Whole when it has at most `limit` characters, else the first `limit` and `suffix`.
std::string clip_chars(std::string_view text, size_t limit, std::string_view suffix);
// One bounded line for records: line feeds written as the two characters "\n",
// then more than `max` characters cut to `max` and "…" (U+2026).
std::string clip_text(std::string_view text, size_t max);
// The text up to its first line feed, without a carriage return before it.
std::string_view first_line(std::string_view text);

// Full Unicode lower-casing, locale independent.
std::string to_lower(std::string_view text);
// Full Unicode upper-casing (ß becomes SS), locale independent.
std::string to_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
// Finds `needle` comparing ASCII letters without case; npos when absent.
size_t ascii_ifind(std::string_view haystack, std::string_view needle, size_t from = 0);

bool contains(std::string_view haystack, std::string_view needle);
// True when any byte is an ASCII digit 0-9.
bool has_ascii_digit(std::string_view text);
bool contains_any(std::string_view haystack, const std::vector<std::string_view>& needles);
bool contains_any(std::string_view haystack, std::span<const std::string_view> needles);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// `pattern` with its "{}" slots filled by `values` in order, in one pass, so a
// value that itself holds "{}" is not filled again; slots beyond the values
// stay as they are.
std::string fill_slots(std::string_view pattern, const std::vector<std::string>& values);
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
// Fills the "{}" slots of `pattern` in order; a value's own "{}" stays as it is.
std::string fill_slots(std::string_view pattern, std::initializer_list<std::string_view> values);

// Plain decimal digits (no sign, no space) that fit 64 bits; none otherwise.
std::optional<uint64_t> parse_decimal(std::string_view digits);
// Digits that name one process: not zero, small enough for a pid. Anything
// else, "-1" above all, would reach more than one process.
std::optional<pid_t> parse_pid(std::string_view digits);

} // namespace kelo
