/*
 * Builds the PATH for child processes and turns a path into a one-line description from its `stat`
 * data. The two functions share no state; each reads the environment or the file system afresh on
 * every call, so an answer holds only for that moment.
 */
#include "app/config/system_helpers.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// Path description texts.
constexpr std::string_view k_verified_prefix = "已验证存在:";
constexpr std::string_view k_kind_folder = "文件夹";
constexpr std::string_view k_kind_file = "文件";
constexpr std::string_view k_size_prefix = ",大小 ";
constexpr std::string_view k_size_suffix = "B";
constexpr std::string_view k_mtime_prefix = ",mtime ";
constexpr std::string_view k_path_invalid = "路径无效";
constexpr std::string_view k_path_missing_prefix = "路径不存在:";

} // namespace

std::string augmented_path() {
    std::vector<std::string> entries;
    // PATH's own value goes in first and unsplit, so its folders win over the ones added below; a
    // value that is not UTF-8 is left out.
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
    struct stat info {};
    // `c_str()` ends at the first NUL, so without that check "/tmp" followed by a NUL and more
    // text would be described as "/tmp".
    if (is_blank(text) || text.find('\0') != std::string::npos || ::stat(text.c_str(), &info) != 0) {
        return make_error(std::string(k_path_invalid));
    }
    // Read again for the description: it may have gone in between.
    if (::stat(text.c_str(), &info) != 0) {
        return make_error(std::string(k_path_missing_prefix) + base_name(text));
    }
    std::string description(k_verified_prefix);
    // `stat` follows links, so a link to a folder counts as a folder; whatever is no folder, a
    // device or socket too, is called a file.
    if (S_ISDIR(info.st_mode)) {
        description += k_kind_folder;
    } else {
        description += k_kind_file;
        description += k_size_prefix;
        description += std::to_string(info.st_size);
        description += k_size_suffix;
    }
    // A time before 1970 is negative and is left out.
    if (info.st_mtim.tv_sec >= 0) {
        description += k_mtime_prefix;
        description += std::to_string(info.st_mtim.tv_sec);
    }
    return description;
}

} // namespace kelo
