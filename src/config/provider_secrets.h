// The key values of the configured providers, for redaction: a key of an
// unexpected form must still never reach a record in the clear.
#pragma once

#include <string>
#include <vector>

namespace kelo {

// Every configured provider key of 8 or more bytes (stored, environment, .env).
std::vector<std::string> configured_provider_keys();

} // namespace kelo
