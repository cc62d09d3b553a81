// JSON values with keys in ascending byte order (nlohmann's default object),
// printing that never throws, and parse and member readers that return values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kelo {

using Json = nlohmann::json;

// Invalid UTF-8 inside texts is printed as U+FFFD instead of throwing.
std::string to_compact(const Json& value);
// Two-space indentation with ": " between key and value.
std::string to_pretty(const Json& value);

// A JSON array of the texts, in order.
Json text_array(std::span<const std::string_view> texts);
Json text_array(std::initializer_list<std::string_view> texts);

// One complete JSON value; white space around it is allowed. Nesting deeper
// than 512 levels is refused before the parser sees it (its recursion would
// overflow the stack), so every text from outside goes through here.
Result<Json> parse_json(std::string_view text);
// A parse_json error's text without its "json: " head: the parser's own
// message, or the depth limit's.
std::string_view json_error_detail(const Error& error);

// The member `key` of an object, or null when the value is no object or lacks it.
const Json* find_member(const Json& object, std::string_view key);
// The member `key`, or a null value when the value is no object or lacks it.
const Json& member_or_null(const Json& object, std::string_view key);
// The member's text, or `fallback` when it is missing or not a text.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback = "");
// The member's value when it is a non-negative integer (a float is not), else `fallback`.
uint64_t uint_or(const Json& object, std::string_view key, uint64_t fallback);
// The member's value when it is any integer (a float is not), else `fallback`.
int64_t int_or(const Json& object, std::string_view key, int64_t fallback);
bool bool_or(const Json& object, std::string_view key, bool fallback);
// True when the member is present and is the boolean true.
bool is_true(const Json& object, std::string_view key);

} // namespace kelo
