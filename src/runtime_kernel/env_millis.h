// Time limits in milliseconds that a variable of the environment may set
// (the guardian's limits, the confirmation card's lifetime).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo {

// Decimal digits with at most one leading "+", nothing else; none for any
// other text, an overflow or 0.
std::optional<uint64_t> parse_millis(std::string_view text);
// parse_millis of the variable, else `fallback`.
uint64_t env_millis(const char* name, uint64_t fallback);

} // namespace kelo
