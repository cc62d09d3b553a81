// Checks over the fixed Chinese texts of the built-in catalogues.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo::testing {

// Every text inside a JSON value, depth first (object members in key order).
std::vector<std::string> all_texts(const Json& value);

// The first character of `text` that is neither printable ASCII nor a CJK
// ideograph nor one of `allowed`; none when every character passes. Catches
// full-width commas, colons and brackets that slipped in for ASCII ones.
std::optional<char32_t> first_foreign_char(std::string_view text, std::u32string_view allowed);

} // namespace kelo::testing
