// The provider list: built-in defaults of the four provider kinds, the
// providers the environment or `.env` define, and the stored `apis.json`,
// merged into one resolved list with `enabled` and `active` marks. Nothing is
// cached: every call reads the environment, `.env` and `apis.json` afresh.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

struct ProviderDefaults {
    std::string label;
    std::string base_url;
    std::string model;
    std::string role;
    std::vector<std::string> caps;
};

// "deepseek", "qwen" or "ark" (compared exactly); any other kind gets the
// OpenAI-compatible row.
ProviderDefaults provider_defaults(std::string_view kind);

// The provider a variable set defines: its id (also its kind) and variable names.
struct EnvProviderVariables {
    std::string_view id;
    std::string_view key_variable;
    std::string_view base_url_variable;
    std::string_view model_variable;
};
// deepseek, ark, qwen: the order the list starts with.
std::span<const EnvProviderVariables> env_provider_variables();

// Trimmed, every trailing "/" removed.
std::string normalize_base_url(std::string_view base_url);
// The chat-completions URL of a base URL: "/chat/completions" appended once.
std::string chat_url_for(std::string_view base_url);

// Whether the resolved records carry `api_key`. Only the callers that send
// requests ask for it; everything shown or logged is built without.
enum class WithKeys { No, Yes };

// Looks up a provider variable; env_or_dotenv in the program.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The resolved list from a file object and a variable lookup; the pure core
// of load_providers. Each entry is a JSON object (ResolvedProvider).
std::vector<Json> resolve_providers(const Json& config, const VariableLookup& lookup, WithKeys keys);

// resolve_providers over `apis.json` and env_or_dotenv.
std::vector<Json> load_providers(WithKeys keys);

// The provider a turn uses: the active one, else the first enabled one;
// fails with the user-facing "no usable provider" text.
Result<Json> active_provider(WithKeys keys);

// The page command: whether a usable provider exists.
bool has_key();

} // namespace kelo
