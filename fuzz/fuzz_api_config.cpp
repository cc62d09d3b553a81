// The provider list loader over a stored apis.json. The file reads as its
// object or as the default, nothing in between; the resolved list marks at
// most one provider active (an enabled one whenever one is enabled) and
// carries keys only when asked for them; writing the object back and
// reading it again gives the same object.
#include <filesystem>
#include <set>
#include <string>

#include "config/api_config.h"
#include "config/providers.h"
#include "common/json.h"
#include "common/text.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

void check_list(const std::vector<Json>& providers, WithKeys keys, const std::string& input) {
    size_t active = 0;
    bool any_enabled = false;
    std::set<std::string> ids;
    for (const Json& provider : providers) {
        const std::string printed = to_compact(provider);
        const std::string id = text_or(provider, "id");
        check(!id.empty() && trim(id) == id, "a provider has a trimmed id", printed);
        check(ids.insert(id).second, "no id is listed twice", printed);
        check(text_or(provider, "chat_url").ends_with("/chat/completions"), "a provider has a chat URL", printed);
        const Json* enabled = find_member(provider, "enabled");
        const Json* is_active = find_member(provider, "active");
        check(enabled && enabled->is_boolean() && is_active && is_active->is_boolean(), "marks are booleans", printed);
        any_enabled = any_enabled || enabled->get<bool>();
        if (is_active->get<bool>()) {
            ++active;
            check(enabled->get<bool>(), "only an enabled provider is active", printed);
        }
        if (keys == WithKeys::No) {
            check(!find_member(provider, "api_key"), "a list without keys carries none", printed);
        } else {
            check(!text_or(provider, "api_key").empty(), "a list with keys carries each", printed);
        }
    }
    check(active <= 1, "at most one provider is active", input);
    check(active == 1 || !any_enabled, "an enabled provider makes one active", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::as_text(data, size));
    const std::string folder = fuzz::data_folder();
    std::filesystem::remove_all(folder);
    fuzz::write_file(api_config_path(), input);

    const Json config = read_api_config();
    Result<Json> parsed = parse_json(input);
    const Json expected = parsed && parsed->is_object() ? *parsed : default_api_config();
    check(config == expected, "the file reads as its object or as the default", to_compact(config));

    const std::vector<Json> without = load_providers(WithKeys::No);
    const std::vector<Json> with = load_providers(WithKeys::Yes);
    check_list(without, WithKeys::No, input);
    check_list(with, WithKeys::Yes, input);
    check(without.size() == with.size(), "asking for keys lists the same providers", input);
    for (size_t i = 0; i < with.size(); ++i) {
        Json stripped = with[i];
        stripped.erase("api_key");
        check(stripped == without[i], "asking for keys changes nothing else", to_compact(with[i]));
    }
    check(active_provider(WithKeys::No).ok() == has_key(), "has_key answers whether a provider is usable");

    // A set-aside file leaves the folder holding the rewritten one only.
    check(write_api_config(config).ok(), "the object can be written back", input);
    check(read_api_config() == config, "the written object reads back the same", to_compact(config));
    return 0;
}
