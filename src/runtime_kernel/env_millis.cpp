/*
 * Reads a positive number of milliseconds from an environment variable, with a fallback when it is
 * unset or does not parse.
 */
#include "runtime_kernel/env_millis.h"

#include <limits>
#include <string>

#include "platform/paths.h"

namespace kelo {

std::optional<uint64_t> parse_millis(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently: after
        // 1844674407370955161 a 5 still fits, while a 6 gives none.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value == 0) return std::nullopt;
    return value;
}

uint64_t env_millis(const char* name, uint64_t fallback) {
    const std::optional<std::string> value = env_value(name);
    if (!value) return fallback;
    return parse_millis(*value).value_or(fallback);
}

} // namespace kelo
