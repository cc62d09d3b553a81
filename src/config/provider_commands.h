// The settings commands that change `apis.json`: save a provider (its kind
// found from the words given or by the connection test), save a bare key,
// switch a provider on or off. The page binding reads the arguments and
// hands the values over; an error's text is what the page shows.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/provider_probe.h"
#include "config/settings_status.h"
#include "common/json.h"
#include "common/result.h"

namespace kelo {

// The arguments of save_api_provider (page names id, label, baseUrl, model, apiKey, activate).
struct SaveProviderArgs {
    std::string id;
    std::string label;
    std::string base_url;
    std::string model;
    std::string api_key;
    bool activate = true;
};

struct ProviderCommandOptions {
    // Builds the settings status record the commands answer with after their
    // last write; emptied, they answer null.
    std::function<Json()> settings_status = kelo::settings_status;
    // Where the connection test sends its requests.
    ProbeBaseUrls probe_base_urls = builtin_probe_base_urls();
};

// The key without surrounding blanks and without leading "Bearer "/"bearer ";
// fails with "API key 不能为空" when nothing is left.
Result<std::string> clean_api_key(std::string_view api_key);

// The stored id for a typed id (or, when it is blank, the label): lower-case
// ASCII letters, digits and single "_"; "custom" when nothing is left.
std::string provider_id_slug(std::string_view id, std::string_view label);

struct DetectedKind {
    std::string kind;       // "deepseek", "qwen", "ark" or "openai"
    std::string detection;  // "probed" or "inferred"
};
// From the connection test (KELO_API_PROVIDER_PROBE_MOCK stands in for it
// when set) when only a secret-style key was given, else from the words.
Result<DetectedKind> detect_provider_kind(const SaveProviderArgs& args, const std::string& cleaned_key,
                                          const ProbeBaseUrls& probe_base_urls);

// Adds or replaces the provider and, when asked, makes it the active one.
Result<Json> save_api_provider(const SaveProviderArgs& args, const ProviderCommandOptions& options);
// save_api_provider with id "auto", nothing but the key, activate true; null on success.
Result<Json> save_key(const std::string& key, const ProviderCommandOptions& options);
// Switches a provider (stored or environment-derived) on or off and keeps
// `active` on a usable provider.
Result<Json> set_provider_enabled(std::string_view id, bool enabled, const ProviderCommandOptions& options);
Result<Json> set_api_provider_enabled(std::string_view id, bool enabled, const ProviderCommandOptions& options);
Result<Json> activate_api_provider(std::string_view id, const ProviderCommandOptions& options);

} // namespace kelo
