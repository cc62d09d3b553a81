// What Kelo's readers answer for a secret place, byte for byte.
#pragma once

#include <string_view>

namespace kelo::secret_locations_texts {

// Takes the place of the system's error text after "读不了 <name>: ".
extern const std::string_view refused;

} // namespace kelo::secret_locations_texts
