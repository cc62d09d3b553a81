// The update check behind the settings page: fetch the maker's release
// manifest, compare its version with ours, and open the update site (and
// nothing else) in the browser.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

// Negative, zero or positive as `left` is older than, equal to or newer than
// `right`. The first three fields (split at "." and "-", after trimming and
// dropping leading "v") are numbers, a bad field counting 0; a "-" tag after
// them orders the way semantic versions order pre-releases, so a release is
// newer than its own betas and beta.10 newer than beta.9.
int compare_versions(std::string_view left, std::string_view right);

// site_root + "/releases/latest-windows.json"
std::string update_manifest_url(std::string_view site_root);
// site_root + "/downloads/Kelo-windows-x64-latest-test.zip"
std::string default_download_url(std::string_view site_root);

// The time limits of the manifest request; shorter ones only in tests.
struct UpdateCheckLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds total{8000};
};

// Fetches the manifest under `site_root` within `limits` and answers the
// kelo.update_status.v1 record; failures are inside it with `ok` false.
// Blocks the calling thread for the request.
Json check_update(std::string_view site_root, std::string_view current_version, const UpdateCheckLimits& limits = {});
// The same for the build's update site and version.
Json check_update();

// Opens the build's update site (no `url`) or a page under it through the
// desktop; refuses every other address.
Result<void> open_update_url(std::optional<std::string_view> url);

} // namespace kelo
