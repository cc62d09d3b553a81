#include "common/json.h"

#include <algorithm>

#include "common/text.h"

namespace kelo {

namespace {

// Copying, printing and comparing a value recurse once per level: a line
// of a few hundred kilobytes of "[" from a peer would overflow the stack.
// No record or message of ours comes near this depth.
constexpr size_t k_max_json_depth = 512;
constexpr std::string_view k_parse_error_head = "json: ";
// The parser quotes the whole token it stopped in, which for an unclosed
// text is the rest of the input: keep only its start.
constexpr std::string_view k_last_read = "last read: '";
constexpr size_t k_excerpt_chars = 40;

// The brackets outside texts, counted; only meaningful for JSON, which is
// all a deeper text could be turned away as.
bool nests_deeper_than(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_text = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_text) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_text = false;
            }
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The parser's message with the token it quotes cut to a short excerpt.
std::string shortened_message(std::string_view message) {
    const size_t opened = message.find(k_last_read);
    if (opened == std::string_view::npos) return std::string(message);
    const size_t start = opened + k_last_read.size();
    // Nothing after the token holds a quote ("; expected end of input").
    const size_t closed = message.rfind('\'');
    if (closed == std::string_view::npos || closed < start) return std::string(message);
    const std::string token = utf8_lossy(message.substr(start, std::min(closed - start, k_excerpt_chars * 4)));
    const std::string_view kept = take_chars(token, k_excerpt_chars);
    if (kept.size() == closed - start) return std::string(message);
    std::string out(message.substr(0, start));
    out.append(kept);
    out.append("…");
    out.append(message.substr(closed));
    return out;
}

} // namespace

std::string to_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json text_array(std::span<const std::string_view> texts) {
    Json array = Json::array();
    for (std::string_view text : texts) array.push_back(std::string(text));
    return array;
}

Json text_array(std::initializer_list<std::string_view> texts) {
    return text_array(std::span<const std::string_view>(texts.begin(), texts.size()));
}

Result<Json> parse_json(std::string_view text) {
    if (nests_deeper_than(text, k_max_json_depth)) {
        return make_error(std::string(k_parse_error_head) + "nested deeper than " + std::to_string(k_max_json_depth) +
                          " levels");
    }
    // The parser takes a NUL byte outside a text for the end of the input
    // and would answer the value before it; no JSON text holds one.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
        return make_error(std::string(k_parse_error_head) + "NUL byte at byte " + std::to_string(nul));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return make_error(std::string(k_parse_error_head) + shortened_message(e.what()));
    }
}

std::string_view json_error_detail(const Error& error) {
    std::string_view text = error.text;
    if (text.starts_with(k_parse_error_head)) text.remove_prefix(k_parse_error_head.size());
    return text;
}

const Json* find_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end()) return nullptr;
    return &*found;
}

const Json& member_or_null(const Json& object, std::string_view key) {
    static const Json null_value;
    const Json* member = find_member(object, key);
    return member ? *member : null_value;
}

std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* member = find_member(object, key);
    if (member && member->is_string()) return member->get<std::string>();
    return std::string(fallback);
}

uint64_t uint_or(const Json& object, std::string_view key, uint64_t fallback) {
    const Json* member = find_member(object, key);
    if (!member) return fallback;
    if (member->is_number_unsigned()) return member->get<uint64_t>();
    if (member->is_number_integer() && member->get<int64_t>() >= 0) return static_cast<uint64_t>(member->get<int64_t>());
    return fallback;
}

int64_t int_or(const Json& object, std::string_view key, int64_t fallback) {
    const Json* member = find_member(object, key);
    if (!member || !member->is_number_integer()) return fallback;
    if (member->is_number_unsigned()) {
        const uint64_t value = member->get<uint64_t>();
        return value > static_cast<uint64_t>(INT64_MAX) ? fallback : static_cast<int64_t>(value);
    }
    return member->get<int64_t>();
}

bool bool_or(const Json& object, std::string_view key, bool fallback) {
    const Json* member = find_member(object, key);
    if (member && member->is_boolean()) return member->get<bool>();
    return fallback;
}

bool is_true(const Json& object, std::string_view key) { return bool_or(object, key, false); }

} // namespace kelo
