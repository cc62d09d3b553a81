// Redaction of every record before it is written: secret-named members,
// secret texts, secret store paths, the home folder and over-long texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

// What a redaction masks besides its fixed rules.
struct RedactionSecrets {
    // Replaced by "~" wherever a text names it whole, as a folder of its
    // own (see home_to_mask); empty means no replacement.
    std::string home;
    // Exact key values masked wherever they occur; shorter than 8 bytes is ignored.
    std::vector<std::string> provider_keys;
};

// The home folder as it is masked: an absolute path without its trailing
// slashes; empty (nothing masked) for the root, a relative or empty path
// and one that is not UTF-8.
std::string home_to_mask(std::string_view home);

// HOME (through home_to_mask) and the configured provider keys.
RedactionSecrets redaction_secrets_from_environment();

// A redacted copy of `value` (same shape; only texts and secret-named
// members change). Never fails, keeps no state.
Json redact_json(const Json& value);
Json redact_json(const Json& value, const RedactionSecrets& secrets);

} // namespace kelo
