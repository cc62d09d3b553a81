// Redaction of every record before it is written: secret-named members,
// secret texts, secret store paths, the home folder and over-long texts.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace kelo {

// What a redaction masks besides its fixed rules.
struct RedactionSecrets {
    // Replaced by "~" in every text; empty means no replacement.
    std::string home;
    // Exact key values masked wherever they occur; shorter than 8 bytes is ignored.
    std::vector<std::string> provider_keys;
};

// HOME (when valid UTF-8 and not empty) and the configured provider keys.
RedactionSecrets redaction_secrets_from_environment();

// A redacted copy of `value` (same shape; only texts and secret-named
// members change). Never fails, keeps no state.
Json redact_json(const Json& value);
Json redact_json(const Json& value, const RedactionSecrets& secrets);

} // namespace kelo
