/*
 * Builds the search path for child processes and checks a path to describe what is there. The two
 * functions are independent; both read the machine's current state at each call and keep nothing.
 */
#include "config/system_helpers.h"

#include <string>
#include <vector>

#include "config/system_helpers_texts.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/user_files.h"

namespace kelo {

namespace {

namespace texts = system_helpers_texts;

} // namespace

std::string augmented_path() {
    std::vector<std::string> entries;
    // The inherited value goes in whole and first, so its folders win over the ones added below.
    // Text that is not valid UTF-8 is left out.
    if (std::optional<std::string> path = env_value("PATH"); path && is_valid_utf8(*path)) {
        entries.push_back(*path);
    }
    if (std::optional<std::string> home = home_dir()) {
        entries.push_back(*home + "/.cargo/bin");
        entries.push_back(*home + "/.npm-global/bin");
    }
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        entries.emplace_back(folder);
    }
    // ":" here: a ";" would leave every child with one unusable PATH entry.
    return join(entries, ":");
}

Result<std::string> describe_path(std::string_view path) {
    const std::string text(path);
    if (is_blank(text) || !look_up_path(text)) return make_error(std::string(texts::path_invalid));
    // Looked up again for the description: it may have gone in between.
    const Result<PathInfo> info = look_up_path(text);
    // Reached only when the second look-up fails after the first succeeded; a path absent from the
    // start gets the invalid text above.
    if (!info) return make_error(std::string(texts::path_missing_prefix) + base_name(text));
    std::string description(texts::verified_prefix);
    if (info->kind == PathKind::Folder) {
        description += texts::kind_folder;
    } else {
        description += texts::kind_file;
        description += texts::size_prefix;
        description += std::to_string(info->size);
        description += texts::size_suffix;
    }
    // A negative time drops the mtime part; 0 is still printed.
    if (info->modified_seconds >= 0) {
        description += texts::mtime_prefix;
        description += std::to_string(info->modified_seconds);
    }
    return description;
}

} // namespace kelo
