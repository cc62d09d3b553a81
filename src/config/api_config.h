// The stored provider list `apis.json`: one JSON object with `providers`,
// `active` and `disabled`. It holds the keys, so it is only ever written
// owner-only, and a file we cannot parse is kept aside rather than lost.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/file_lock.h"
#include "common/json.h"
#include "common/result.h"

namespace kelo {

// The data folder's `apis.json`.
std::string api_config_path();

// {"active": "deepseek", "providers": []}: what a missing or unusable file counts as.
Json default_api_config();

// The file object for a file content (none: missing or unreadable). Content
// that is not JSON, or whose top level is no object, gives the default.
Json api_config_from_text(std::optional<std::string_view> content);

// api_config_from_text of the file as it is now.
Json read_api_config();

// The trimmed, non-blank texts of `disabled` plus the trimmed ids of the
// records whose `enabled` is exactly false; ordered by bytes.
std::set<std::string> disabled_provider_ids(const Json& config);

// Adds `id` to (disabled) or removes it from the disabled set of the file as
// it now is, and writes the set back as the sorted `disabled` array.
void set_provider_disabled(Json& config, const std::string& id, bool disabled);

// The file lock a read-modify-write of `apis.json` holds from its read to
// its last write: the window and a headless server may change it at once.
// Creates the data folder (0700). Errors are the user-facing texts.
Result<FileLock> lock_api_config();

// Replaces `apis.json` with the pretty-printed object (mode 0600, data folder
// 0700 when created). A present file that does not parse as an object is
// first kept aside as "apis.json.bad-<n>" (set_file_aside). Errors are the
// user-facing texts.
Result<void> write_api_config(const Json& config);

} // namespace kelo
