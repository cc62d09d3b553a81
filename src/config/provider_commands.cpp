/*
 * Saves API providers and switches them on or off by editing one JSON config under a file lock. A
 * save cleans the key, settles the provider kind by a connection test or from words in the
 * arguments, then replaces or appends a record in `providers`. A switch changes the disabled state
 * and `active`, then reloads the providers and moves `active` if it names none that is usable.
 * Both paths lock before reading the config they change, so commands holding the same lock do not
 * overwrite each other's edits.
 */
#include "config/provider_commands.h"

#include <cstdlib>

#include "config/api_config.h"
#include "config/provider_texts.h"
#include "config/providers.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

namespace texts = provider_texts;

// Project keys match this shorter prefix too, so a test for it alone does not tell the two sorts
// of key apart.
constexpr std::string_view k_secret_key_prefix = "sk-";
constexpr std::string_view k_project_key_prefix = "sk-proj-";

// Removes the prefix as often as it leads the text, so "Bearer Bearer x" gives "x". The prefix
// must not be empty: every text starts with an empty one and the loop would not end.
std::string strip_repeated(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return std::string(text);
}

bool is_project_key(std::string_view key) { return key.starts_with(k_project_key_prefix); }

// True only when the key is the sole real clue: id blank, "auto" or "openai", no base URL or
// model, a placeholder label, and a key that starts with "sk-" but not "sk-proj-". Anything more
// specific is left to infer_kind.
bool wants_probe(const SaveProviderArgs& args, const std::string& key) {
    const std::string id = to_lower(trim(args.id));
    if (!id.empty() && id != "auto" && id != "openai") return false;
    if (!is_blank(args.base_url) || !is_blank(args.model)) return false;
    const std::string label = to_lower(trim(args.label));
    const bool placeholder_label = label.empty() || label == to_lower(texts::openai_label) ||
                                   contains_any(label, {texts::probe_label_words[0], texts::probe_label_words[1],
                                                        texts::probe_label_words[2]});
    return placeholder_label && key.starts_with(k_secret_key_prefix) && !is_project_key(key);
}

// The mock stands in for the connection test in tests and demos.
Result<std::string> probe_outcome(const std::string& key, const ProbeBaseUrls& base_urls) {
    if (const std::optional<std::string> mock = env_value("KELO_API_PROVIDER_PROBE_MOCK")) {
        const std::string value = to_lower(trim(*mock));
        if (value == "fail") return make_error(std::string(texts::mock_probe_failure));
        // An unlisted value ends in the error below rather than falling through to the real
        // connection test.
        if (value == "ark" || value == "qwen" || value == "openai" || value == "deepseek") return value;
        return make_error(std::string(texts::unknown_mock_provider) + value);
    }
    return probe_provider_thread(key, base_urls);
}

// Looks for known words in all four fields, joined with spaces so that no word forms across two of
// them. The first match wins and the key counts last: a "sk-proj-" key with the label "Qwen" gives
// "qwen", not "openai".
std::optional<std::string> infer_kind(const SaveProviderArgs& args, const std::string& key) {
    const std::string words = to_lower(args.id + " " + std::string(trim(args.label)) + " " + args.base_url + " " +
                                       args.model);
    if (contains(words, "deepseek")) return "deepseek";
    if (contains_any(words, {"dashscope", "aliyuncs", "qwen", texts::qwen_word_tongyi})) return "qwen";
    if (contains_any(words, {"volces", "doubao", "ark", texts::ark_word_doubao, texts::ark_word_fangzhou})) {
        return "ark";
    }
    if (contains(words, "openai") || is_project_key(key)) return "openai";
    return std::nullopt;
}

// The ids "auto" and "openai" are placeholders, as a blank one is, so the detected kind becomes
// the id: a key saved under "openai" but probed as "qwen" is stored as "qwen".
std::string stored_id(const SaveProviderArgs& args, const std::string& kind) {
    if (!is_blank(args.id) && args.id != "auto" && args.id != "openai") return provider_id_slug(args.id, args.label);
    return kind;
}

Json provider_record(const SaveProviderArgs& args, const std::string& id, const std::string& key,
                     const DetectedKind& detected) {
    // Defaults follow the detected kind and fill each field left blank; `kind` itself stays
    // "openai_compatible" for every record.
    const ProviderDefaults defaults = provider_defaults(detected.kind);
    Json caps = Json::array();
    for (const std::string& cap : defaults.caps) caps.push_back(cap);
    return {
        {"api_key", key},
        {"base_url", is_blank(args.base_url) ? defaults.base_url : normalize_base_url(args.base_url)},
        {"caps", std::move(caps)},
        {"detected_provider", detected.kind},
        {"detection", detected.detection},
        {"enabled", args.activate},
        {"id", id},
        {"kind", "openai_compatible"},
        {"label", is_blank(args.label) ? defaults.label : std::string(trim(args.label))},
        {"model", is_blank(args.model) ? defaults.model : std::string(trim(args.model))},
        {"role", defaults.role},
    };
}

// Replaces the record with this id in place, or appends it. Later records
// whose trimmed id is the same would shadow the new one in the resolved list
// (the last of a repeated id wins there), so they go.
void put_record(Json& config, Json record) {
    const Json* existing = find_member(config, "providers");
    Json providers = existing && existing->is_array() ? *existing : Json::array();
    // Copied out before the record is moved from, since the shadow check below still needs it.
    const std::string id = record["id"].get<std::string>();
    // The array size stands for "not found". After an append it is the new record's own index, so
    // nothing lies behind it to be dropped.
    size_t position = providers.size();
    for (size_t index = 0; index < providers.size(); ++index) {
        const Json* record_id = find_member(providers[index], "id");
        if (record_id && *record_id == id) {
            position = index;
            break;
        }
    }
    if (position == providers.size()) {
        providers.push_back(std::move(record));
    } else {
        providers[position] = std::move(record);
    }
    Json kept = Json::array();
    for (size_t index = 0; index < providers.size(); ++index) {
        // With ids "a", "qwen", "b" and " qwen ", the new "qwen" goes to index 1 and the entry at
        // index 3 is dropped. Earlier entries are always kept.
        const bool shadows = index > position && trim(text_or(providers[index], "id")) == id;
        if (!shadows) kept.push_back(std::move(providers[index]));
    }
    config["providers"] = std::move(kept);
}

// Without a callback the result is a null JSON value, which still counts as success.
Json answer(const ProviderCommandOptions& options) {
    return options.settings_status ? options.settings_status() : Json();
}

bool names_usable(const std::vector<Json>& providers, const std::string& id) {
    for (const Json& provider : providers) {
        if (provider["id"] == id && is_true(provider, "enabled") && is_true(provider, "key_configured")) return true;
    }
    return false;
}

} // namespace

// The outer trim comes first, so a bare "Bearer " arrives as "Bearer", which no longer matches the
// prefix with its blank and has to be caught by the comparison below. "Bearer bearer sk-1" gives
// "sk-1".
Result<std::string> clean_api_key(std::string_view api_key) {
    std::string key = strip_repeated(trim(api_key), "Bearer ");
    key = std::string(trim(strip_repeated(key, "bearer ")));
    // A lone prefix, its blank trimmed away, is no key either.
    if (key == "Bearer" || key == "bearer") key.clear();
    if (key.empty()) return make_error(std::string(texts::empty_key));
    return key;
}

// Uses the label only when the id is blank. "--My  Relay--" becomes "__my__relay__", then
// "_my_relay_", then "my_relay". Characters other than ASCII letters, digits, dashes, underscores
// and white space are dropped, and a text with nothing left gives "custom".
std::string provider_id_slug(std::string_view id, std::string_view label) {
    const std::string source = to_lower(trim(is_blank(id) ? label : id));
    std::string slug;
    for (const char32_t code_point : decode_utf8(source)) {
        // The range test must come first, because std::isalnum is undefined for values that do not
        // fit an unsigned char.
        if (code_point < 0x80 && std::isalnum(static_cast<int>(code_point))) {
            slug.push_back(static_cast<char>(code_point));
        } else if (code_point == '-' || code_point == '_' || is_white_space(code_point)) {
            slug.push_back('_');
        }
    }
    while (contains(slug, "__")) slug = replace_all(slug, "__", "_");
    std::string_view trimmed = slug;
    while (trimmed.starts_with('_')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('_')) trimmed.remove_suffix(1);
    return trimmed.empty() ? "custom" : std::string(trimmed);
}

Result<DetectedKind> detect_provider_kind(const SaveProviderArgs& args, const std::string& cleaned_key,
                                          const ProbeBaseUrls& probe_base_urls) {
    const std::string qwen_base_url = provider_defaults("qwen").base_url;
    // Tested before inference because the id "openai" would itself match there and hide what the
    // key really belongs to. A failed probe ends the save; it does not fall back to infer_kind.
    if (wants_probe(args, cleaned_key)) {
        Result<std::string> probed = probe_outcome(cleaned_key, probe_base_urls);
        if (!probed) {
            return make_error(std::string(texts::key_not_recognised) + qwen_base_url +
                              std::string(texts::last_probe_result) + probed.error().text);
        }
        return DetectedKind{probed.value(), "probed"};
    }
    if (std::optional<std::string> kind = infer_kind(args, cleaned_key)) return DetectedKind{*kind, "inferred"};
    return make_error(std::string(texts::provider_not_recognised) + qwen_base_url +
                      std::string(texts::provider_not_recognised_end));
}

Result<Json> save_api_provider(const SaveProviderArgs& args, const ProviderCommandOptions& options) {
    Result<std::string> key = clean_api_key(args.api_key);
    if (!key) return key.error();
    Result<DetectedKind> detected = detect_provider_kind(args, key.value(), options.probe_base_urls);
    if (!detected) return detected.error();
    const std::string id = stored_id(args, detected->kind);
    // Taken after the connection test, which may take half a minute.
    Result<FileLock> lock = lock_api_config();
    if (!lock) return lock.error();
    // Read only once the lock is held, so the record is put into the current config. Failures up
    // to here leave the file unchanged.
    Json config = read_api_config();
    put_record(config, provider_record(args, id, key.value(), detected.value()));
    set_provider_disabled(config, id, !args.activate);
    // With `activate` false the record is stored as disabled and `active` keeps its value.
    if (args.activate) config["active"] = id;
    if (Result<void> written = write_api_config(config); !written) return written.error();
    return answer(options);
}

// Saves with nothing but a key, so one starting "sk-" but not "sk-proj-" goes to the connection
// test. Clearing the callback on a copy of the options keeps the status from being built; success
// returns null JSON.
Result<Json> save_key(const std::string& key, const ProviderCommandOptions& options) {
    const SaveProviderArgs args{.id = "auto", .label = "", .base_url = "", .model = "", .api_key = key, .activate = true};
    ProviderCommandOptions silent = options;
    silent.settings_status = nullptr;
    Result<Json> saved = save_api_provider(args, silent);
    if (!saved) return saved.error();
    return Json();
}

Result<Json> set_provider_enabled(std::string_view given_id, bool enabled, const ProviderCommandOptions& options) {
    // Slugged in the same way as a custom id on saving, so "My Relay" finds the provider stored as
    // "my_relay".
    const std::string id = provider_id_slug(given_id, given_id);
    bool known = false;
    for (const Json& provider : load_providers(WithKeys::No)) known = known || provider["id"] == id;
    if (!known) return make_error(std::string(texts::provider_not_bound));
    // Both writes below are made from the file as read under this lock.
    Result<FileLock> lock = lock_api_config();
    if (!lock) return lock.error();
    Json config = read_api_config();
    set_provider_disabled(config, id, !enabled);
    if (enabled) {
        // Provisional: the check after the first write replaces it if this provider has no
        // configured key.
        config["active"] = id;
    } else if (const Json* active = find_member(config, "active"); active && *active == id) {
        config["active"] = "";
    }
    if (Result<void> written = write_api_config(config); !written) return written.error();

    // Keep `active` on a usable provider, now that the switch is on disk.
    config = read_api_config();
    // load_providers is not handed the edited config, which is why the switch is written out
    // before this call.
    const std::vector<Json> providers = load_providers(WithKeys::No);
    const Json* active = find_member(config, "active");
    // Enabling a provider without a key therefore does not leave it active: the first enabled one
    // with a key takes over, or `active` becomes empty if there is none.
    if (!active || !active->is_string() || !names_usable(providers, active->get<std::string>())) {
        std::string next;
        for (const Json& provider : providers) {
            if (is_true(provider, "enabled") && is_true(provider, "key_configured")) {
                next = provider["id"].get<std::string>();
                break;
            }
        }
        config["active"] = next;
    }
    // If this second write fails, the caller gets an error although the switch from the first
    // write has already been stored.
    if (Result<void> written = write_api_config(config); !written) return written.error();
    return answer(options);
}

Result<Json> set_api_provider_enabled(std::string_view id, bool enabled, const ProviderCommandOptions& options) {
    return set_provider_enabled(id, enabled, options);
}

// Activating is the same as enabling, so an unknown id is refused and a provider without a key
// does not stay active.
Result<Json> activate_api_provider(std::string_view id, const ProviderCommandOptions& options) {
    return set_provider_enabled(id, true, options);
}

} // namespace kelo
