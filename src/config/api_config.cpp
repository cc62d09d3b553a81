/*
 * Loads and stores the provider list as one JSON object and works out which providers are switched
 * off. Reading reports no error: whatever cannot be used counts as the default object. Writing
 * therefore checks the present file first, since a caller may be about to save an object that grew
 * from that default. A change takes lock_api_config, then read_api_config, edits the object, and
 * calls write_api_config while the lock is still held; neither the read nor the write takes the
 * lock itself.
 */
#include "config/api_config.h"

#include <cstdio>
#include <cstring>

#include <cerrno>

#include "config/provider_texts.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

namespace texts = provider_texts;

// A present file that would be counted as the default object holds keys we
// could not read; move it aside so the next write does not destroy them.
Result<void> keep_unusable_file(const std::string& path) {
    // With no file there is nothing to preserve, so a first save goes straight on.
    if (!path_exists(path)) return Result<void>::success();
    Result<std::string> content = read_file(path, {.max_bytes = k_settings_file_byte_limit});
    if (content) {
        Result<Json> parsed = parse_json(content.value());
        // A file that parses as an object was visible to the reader, so the coming write may
        // replace it. This is the same test api_config_from_text applies; if the two drift apart,
        // a file could count as the default and still be overwritten.
        if (parsed && parsed->is_object()) return Result<void>::success();
    }
    // Both a failed read and unusable content end here, so a file that cannot be read within the
    // byte limit is moved as well.
    Result<std::string> aside = set_file_aside(path, k_settings_file_byte_limit);
    if (!aside) return aside.error();
    return Result<void>::success();
}

} // namespace

std::string api_config_path() { return settings_file("apis.json"); }

Json default_api_config() { return Json{{"active", "deepseek"}, {"providers", Json::array()}}; }

Json api_config_from_text(std::optional<std::string_view> content) {
    if (!content) return default_api_config();
    Result<Json> parsed = parse_json(*content);
    // Valid JSON is not enough: "[]" parses, but its top level is an array, so it gives the
    // default.
    if (!parsed || !parsed->is_object()) return default_api_config();
    return std::move(parsed).value();
}

Json read_api_config() {
    Result<std::string> content = read_file(api_config_path(), {.max_bytes = k_settings_file_byte_limit});
    if (!content) return default_api_config();
    return api_config_from_text(content.value());
}

std::set<std::string> disabled_provider_ids(const Json& config) {
    // Two sources feed one set, so an id named in both appears once. With "disabled" holding " a
    // ", 3 and "" and a record {"id": "b", "enabled": false}, the result is a and b.
    std::set<std::string> ids;
    if (const Json* disabled = find_member(config, "disabled"); disabled && disabled->is_array()) {
        for (const Json& item : *disabled) {
            if (!item.is_string()) continue;
            const std::string_view id = trim(item.get_ref<const std::string&>());
            if (!id.empty()) ids.emplace(id);
        }
    }
    if (const Json* providers = find_member(config, "providers"); providers && providers->is_array()) {
        for (const Json& record : *providers) {
            const Json* enabled = find_member(record, "enabled");
            // Only a boolean false switches a provider off; a missing "enabled", a null or the
            // text "false" leaves it on.
            if (!enabled || !enabled->is_boolean() || enabled->get<bool>()) continue;
            const std::string id(trim(text_or(record, "id")));
            if (!id.empty()) ids.insert(id);
        }
    }
    return ids;
}

void set_provider_disabled(Json& config, const std::string& id, bool disabled) {
    // The set starts from both sources, so ids switched off only by their record are also copied
    // into the array written below.
    std::set<std::string> ids = disabled_provider_ids(config);
    if (disabled) {
        ids.insert(id);
    } else {
        ids.erase(id);
    }
    // The array is rebuilt rather than edited, which drops blank and non-text entries and
    // duplicates; the set's order makes it sorted.
    Json list = Json::array();
    for (const std::string& item : ids) list.push_back(item);
    // Changes only the object in memory; the caller still has to pass it to write_api_config.
    config["disabled"] = std::move(list);
}

Result<FileLock> lock_api_config() {
    // The lock is taken on a path in the data folder, so the folder is made first; otherwise a
    // first run could fail here.
    if (Result<void> made = create_folder(settings_data_dir()); !made) {
        return make_error(std::string(texts::config_dir_failed) + made.error().text);
    }
    Result<FileLock> lock = FileLock::acquire(api_config_path());
    if (!lock) return make_error(std::string(texts::config_write_failed) + lock.error().text);
    return lock;
}

Result<void> write_api_config(const Json& config) {
    const std::string folder = settings_data_dir();
    if (Result<void> made = create_folder(folder); !made) {
        return make_error(std::string(texts::config_dir_failed) + made.error().text);
    }
    const std::string path = api_config_path();
    // Must come before the write, which replaces the old content. If the old file cannot be moved
    // aside, the save stops and leaves it in place.
    if (Result<void> kept = keep_unusable_file(path); !kept) {
        return make_error(std::string(texts::config_write_failed) + kept.error().text);
    }
    // The temporary file is created 0600, so the keys are never readable by others.
    if (Result<void> written = write_file_atomic(path, to_pretty(config), {.mode = 0600}); !written) {
        return make_error(std::string(texts::config_write_failed) + written.error().text);
    }
    return Result<void>::success();
}

} // namespace kelo
