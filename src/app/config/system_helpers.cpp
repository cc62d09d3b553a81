#include "app/config/system_helpers.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process.h"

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

// osascript has no limit of its own; one that hangs must not hold a caller
// (often a record writer asking for the date) for ever.
constexpr std::chrono::seconds k_osascript_time_limit{30};

// Shells report a child ended by a signal as 128 + its number.
constexpr int k_signal_code_base = 128;

} // namespace

std::string run_osascript(std::string_view script) {
    ProcessOptions options{.spawn = {.argv = {"osascript", "-e", std::string(script)}},
                           .time_limit = k_osascript_time_limit};
    Result<ProcessResult> run = run_process(options);
    // An answer cut off by the time limit is no answer.
    if (!run || run->end != RunEnd::finished) return "";
    return std::string(trim(utf8_lossy(run->standard_output)));
}

std::string date_text() { return run_osascript("get (current date) as string"); }

std::string augmented_path() {
    std::vector<std::string> entries;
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
    if (is_blank(text) || text.find('\0') != std::string::npos || ::stat(text.c_str(), &info) != 0) {
        return make_error(std::string(k_path_invalid));
    }
    // Read again for the description: it may have gone in between.
    if (::stat(text.c_str(), &info) != 0) {
        return make_error(std::string(k_path_missing_prefix) + base_name(text));
    }
    std::string description(k_verified_prefix);
    if (S_ISDIR(info.st_mode)) {
        description += k_kind_folder;
    } else {
        description += k_kind_file;
        description += k_size_prefix;
        description += std::to_string(info.st_size);
        description += k_size_suffix;
    }
    if (info.st_mtim.tv_sec >= 0) {
        description += k_mtime_prefix;
        description += std::to_string(info.st_mtim.tv_sec);
    }
    return description;
}

Result<int> shell_open(std::string_view target) {
    // The target is one argv element: nothing in it reaches a shell. The
    // opened program may inherit xdg-open's outputs and outlive it, so they go
    // to /dev/null and only xdg-open itself is waited for.
    ProcessOptions options{.spawn = {.argv = {"xdg-open", std::string(target)}},
                           .stdout_mode = OutputMode::discard,
                           .stderr_mode = OutputMode::discard};
    Result<ProcessResult> run = run_process(options);
    if (!run) return run.error();
    const ExitStatus& status = run->status;
    return status.kind == ExitKind::exited ? status.code : k_signal_code_base + status.code;
}

} // namespace kelo
