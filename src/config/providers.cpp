/*
 * Builds the list of providers that the program can use. resolve_providers starts with entries
 * from environment variables, lays the stored records over them by id, and then marks which are
 * enabled and which one is active. load_providers feeds it the live sources, and active_provider
 * picks from the result. An entry exists only if a key was found for it, so switching a provider
 * off changes its marks but does not remove it.
 */
#include "config/providers.h"

#include <algorithm>
#include <array>
#include <set>

#include "config/api_config.h"
#include "config/provider_env.h"
#include "config/provider_texts.h"
#include "build_settings.h"
#include "common/text.h"

namespace kelo {

namespace {

namespace texts = provider_texts;

// The kind of every environment entry, and of a stored record that names none.
constexpr std::string_view k_kind_compatible = "openai_compatible";
constexpr std::string_view k_default_active = "deepseek";
constexpr std::string_view k_chat_path = "/chat/completions";

// The row order is also a preference: when the chosen provider is unusable, the first enabled
// entry in the list becomes active.
constexpr std::array<EnvProviderVariables, 3> k_env_providers{{
    {"deepseek", "DEEPSEEK_API_KEY", "DEEPSEEK_BASE_URL", "DEEPSEEK_MODEL"},
    {"ark", "ARK_API_KEY", "ARK_BASE_URL", "ARK_MODEL"},
    {"qwen", "DASHSCOPE_API_KEY", "DASHSCOPE_BASE_URL", "QWEN_MODEL"},
}};

std::vector<std::string> words(std::span<const std::string_view> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

Json caps_json(const std::vector<std::string>& caps) {
    Json list = Json::array();
    for (const std::string& cap : caps) list.push_back(cap);
    return list;
}

// Fills the fields common to both sources. Both callers have already turned away a missing key,
// which is why "key_configured" can be set to true without a test. The key itself enters the entry
// only on request.
void finish_entry(Json& entry, const std::string& base_url, const std::string& id, const std::string& key,
                  WithKeys keys) {
    entry["base_url"] = base_url;
    entry["chat_url"] = chat_url_for(base_url);
    entry["id"] = id;
    entry["key_configured"] = true;
    if (keys == WithKeys::Yes) entry["api_key"] = key;
}

std::optional<Json> env_builtin_provider(const EnvProviderVariables& variables, const VariableLookup& lookup,
                                         WithKeys keys) {
    const std::optional<std::string> key = lookup(variables.key_variable);
    // The key variable alone decides whether the provider exists. A base URL or model set without
    // it has no effect, while a key without them gets the built-in defaults.
    if (!key) return std::nullopt;
    const ProviderDefaults defaults = provider_defaults(variables.id);
    const std::string base_url = normalize_base_url(lookup(variables.base_url_variable).value_or(defaults.base_url));
    Json entry = {
        {"caps", caps_json(defaults.caps)},
        {"env_key", variables.key_variable},
        {"kind", k_kind_compatible},
        {"label", defaults.label},
        {"model", lookup(variables.model_variable).value_or(defaults.model)},
        {"role", defaults.role},
        {"source", "env"},
    };
    finish_entry(entry, base_url, std::string(variables.id), *key, keys);
    return entry;
}

// A stored record, or none when it lacks a non-blank id or key.
std::optional<Json> stored_provider(const Json& record, WithKeys keys) {
    if (!record.is_object()) return std::nullopt;
    const std::string id(trim(text_or(record, "id")));
    const std::string key(trim(text_or(record, "api_key")));
    if (id.empty() || key.empty()) return std::nullopt;
    // Gaps in a stored record are filled from the OpenAI-compatible row, whatever its id or kind.
    // A record with id "qwen" and no "base_url" therefore gets the OpenAI-compatible address.
    const ProviderDefaults fallback = provider_defaults("");
    const Json* label = find_member(record, "label");
    const Json* model = find_member(record, "model");
    const Json* caps = find_member(record, "caps");
    Json entry = {
        {"caps", caps && caps->is_array() ? *caps : caps_json(fallback.caps)},
        {"detected_provider", text_or(record, "detected_provider", id)},
        {"detection", text_or(record, "detection", "user_config")},
        {"kind", text_or(record, "kind", k_kind_compatible)},
        {"label", label ? *label : Json(id)},
        {"model", model ? *model : Json(fallback.model)},
        {"role", text_or(record, "role", fallback.role)},
        {"source", "user"},
    };
    finish_entry(entry, normalize_base_url(text_or(record, "base_url", fallback.base_url)), id, key, keys);
    return entry;
}

Result<Json> first_usable(const std::vector<Json>& providers, bool must_be_active) {
    for (const Json& provider : providers) {
        if (must_be_active && !is_true(provider, "active")) continue;
        if (is_true(provider, "enabled") && is_true(provider, "key_configured")) return provider;
    }
    return make_error(std::string(texts::no_usable_provider));
}

} // namespace

ProviderDefaults provider_defaults(std::string_view kind) {
    if (kind == "deepseek") {
        return {std::string(texts::deepseek_label), build::k_deepseek_base_url, std::string(texts::deepseek_model),
                std::string(texts::deepseek_role), words(texts::deepseek_caps)};
    }
    if (kind == "qwen") {
        return {std::string(texts::qwen_label), build::k_qwen_base_url, std::string(texts::qwen_model),
                std::string(texts::qwen_role), words(texts::qwen_caps)};
    }
    if (kind == "ark") {
        return {std::string(texts::ark_label), build::k_ark_base_url, std::string(texts::ark_model),
                std::string(texts::ark_role), words(texts::ark_caps)};
    }
    // "openai" is not compared above; it reaches this row the same way as an unknown kind.
    return {std::string(texts::openai_label), build::k_openai_base_url, std::string(texts::openai_model),
            std::string(texts::openai_role), {std::string(texts::openai_cap)}};
}

std::span<const EnvProviderVariables> env_provider_variables() { return k_env_providers; }

std::string normalize_base_url(std::string_view base_url) {
    std::string_view url = trim(base_url);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::string chat_url_for(std::string_view base_url) {
    std::string url = normalize_base_url(base_url);
    // Normalizing first lets this test see through trailing slashes. "host/v1/" becomes
    // "host/v1/chat/completions", and "host/v1/chat/completions/" only loses its last slash.
    if (url.ends_with(k_chat_path)) return url;
    url.append(k_chat_path);
    return url;
}

std::vector<Json> resolve_providers(const Json& config, const VariableLookup& lookup, WithKeys keys) {
    std::vector<Json> providers;
    for (const EnvProviderVariables& variables : k_env_providers) {
        if (std::optional<Json> entry = env_builtin_provider(variables, lookup, keys)) providers.push_back(*entry);
    }
    const std::set<std::string> disabled = disabled_provider_ids(config);
    if (const Json* records = find_member(config, "providers"); records && records->is_array()) {
        for (const Json& record : *records) {
            std::optional<Json> entry = stored_provider(record, keys);
            // A record without an id or key is skipped before the merge, so it cannot displace a
            // working environment entry of the same id.
            if (!entry) continue;
            // A stored record replaces an entry of the same id whole, in place.
            auto same = std::find_if(providers.begin(), providers.end(),
                                     [&](const Json& known) { return known["id"] == (*entry)["id"]; });
            // Replacing in place keeps ids unique and the order stable. With deepseek and ark from
            // the environment, a stored ark stays second and a stored "custom" is added third. If
            // two stored records share an id, the later one wins in the earlier one's position.
            if (same != providers.end()) {
                *same = std::move(*entry);
            } else {
                providers.push_back(std::move(*entry));
            }
        }
    }
    const std::string active_id = text_or(config, "active", k_default_active);
    bool any_active = false;
    for (Json& provider : providers) {
        // The disabled ids apply to environment entries as well as stored ones. A disabled
        // provider cannot be active, even if the file names it.
        const bool enabled = is_true(provider, "key_configured") && !disabled.contains(provider["id"].get<std::string>());
        const bool active = enabled && provider["id"] == active_id;
        provider["enabled"] = enabled;
        provider["active"] = active;
        any_active = any_active || active;
    }
    // Falls back when the named provider is absent or disabled. If "active" is "qwen" but qwen is
    // disabled, and deepseek is the first enabled entry, deepseek is marked. With nothing enabled,
    // no entry is active. Because ids are unique, at most one entry carries the mark.
    if (!any_active) {
        for (Json& provider : providers) {
            if (!is_true(provider, "enabled")) continue;
            provider["active"] = true;
            break;
        }
    }
    return providers;
}

std::vector<Json> load_providers(WithKeys keys) {
    // The lookup runs for each variable separately, so `.env` may be read several times in one
    // call.
    return resolve_providers(read_api_config(), env_or_dotenv, keys);
}

Result<Json> active_provider(WithKeys keys) {
    if (Result<Json> active = first_usable(load_providers(keys), true)) return active;
    // The list is loaded again here, so this second pass works on fresh data and not on the list
    // that the first pass searched.
    return first_usable(load_providers(keys), false);
}

// Usability depends on the "enabled" and "key_configured" marks alone, so the key values can stay
// out of the records.
bool has_key() { return active_provider(WithKeys::No).ok(); }

} // namespace kelo
