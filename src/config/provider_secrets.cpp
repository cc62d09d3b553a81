#include "config/provider_secrets.h"

#include <algorithm>

#include "config/api_config.h"
#include "config/provider_env.h"
#include "config/providers.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// Shorter values would redact ordinary words.
constexpr size_t k_min_key_bytes = 8;

void add_key(std::vector<std::string>& keys, std::string_view key) {
    key = trim(key);
    if (key.size() < k_min_key_bytes) return;
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
}

} // namespace

// Wider than the resolved list on purpose: a key shadowed by another source
// (an environment key under a stored record, a `.env` key under the
// environment, a record without an id) is still a secret.
std::vector<std::string> configured_provider_keys() {
    std::vector<std::string> keys;
    const Json config = read_api_config();
    if (const Json* records = find_member(config, "providers"); records && records->is_array()) {
        for (const Json& record : *records) add_key(keys, text_or(record, "api_key"));
    }
    const std::optional<std::string> dotenv = read_dotenv();
    for (const EnvProviderVariables& variables : env_provider_variables()) {
        const std::string name(variables.key_variable);
        if (const std::optional<std::string> value = env_value(name.c_str())) add_key(keys, *value);
        if (dotenv) {
            if (const std::optional<std::string> value = find_dotenv_value(*dotenv, name)) add_key(keys, *value);
        }
    }
    return keys;
}

} // namespace kelo
