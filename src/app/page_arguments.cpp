/*
 * Turns the page's untyped JSON into typed arguments and keeps the first failure in `m_error`. The
 * required readers go through `member`, which gives up as soon as an error is set, so one check of
 * `error()` after the last read is enough. A failed read returns an empty or zero default that
 * looks like a real value, so that check must come before any of them is used.
 */
#include "app/page_arguments.h"

#include "app/shell_texts.h"
#include "common/text.h"

namespace kelo {

// `m_args` is a reference, so the caller's JSON must outlive this object.
PageArguments::PageArguments(std::string_view command, const Json& args) : m_command(command), m_args(args) {}

const Json* PageArguments::member(std::string_view key) {
    if (m_error) return nullptr;
    const Json* value = find_member(m_args, key);
    if (!value) fail(key, fill_slots(shell_texts::missing_key, {m_command, std::string(key)}));
    return value;
}

void PageArguments::fail(std::string_view key, const std::string& reason) {
    m_error = fill_slots(shell_texts::invalid_args, {std::string(key), m_command, reason});
}

// A string "x" read by `number` gives the reason: invalid type: string "x", expected f64.
void PageArguments::fail_type(std::string_view key, const Json& value, std::string_view expected) {
    fail(key, "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

std::string PageArguments::text(std::string_view key) {
    const Json* value = member(key);
    if (!value) return {};
    if (!value->is_string()) {
        fail_type(key, *value, "a string");
        return {};
    }
    return value->get<std::string>();
}

std::optional<std::string> PageArguments::optional_text(std::string_view key) {
    if (m_error) return std::nullopt;
    // Looks the key up directly, because `member` would record a missing key as an error.
    const Json* value = find_member(m_args, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
        fail_type(key, *value, "a string");
        return std::nullopt;
    }
    return value->get<std::string>();
}

bool PageArguments::boolean(std::string_view key) {
    const Json* value = member(key);
    if (!value) return false;
    if (!value->is_boolean()) {
        fail_type(key, *value, "a boolean");
        return false;
    }
    return value->get<bool>();
}

double PageArguments::number(std::string_view key) {
    const Json* value = member(key);
    if (!value) return 0;
    if (!value->is_number()) {
        fail_type(key, *value, "f64");
        return 0;
    }
    return value->get<double>();
}

Json PageArguments::array(std::string_view key) {
    const Json* value = member(key);
    if (!value) return Json::array();
    if (!value->is_array()) {
        fail_type(key, *value, "a sequence");
        return Json::array();
    }
    return *value;
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + to_compact(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + to_compact(value) + "`";
    case Json::value_t::number_float: return "floating point `" + to_compact(value) + "`";
    // The compact JSON form already brings the string's quotes, so no backticks are added.
    case Json::value_t::string: return "string " + to_compact(value);
    case Json::value_t::array: return "sequence";
    default: return "map";
    }
}

} // namespace kelo
