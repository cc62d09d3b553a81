#include "platform/leftover_temp_files.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// The data folder, sessions, tasks, tasks/archive and a level to spare.
constexpr size_t k_folder_depth = 4;

size_t remove_in(const std::filesystem::path& folder, size_t depth_left) {
    size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return 0;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::filesystem::file_status status = entry.symlink_status(error);
        if (error) continue;
        if (std::filesystem::is_directory(status)) {
            if (depth_left > 0) removed += remove_in(entry.path(), depth_left - 1);
            continue;
        }
        if (!std::filesystem::is_regular_file(status)) continue;
        const std::optional<pid_t> writer = atomic_temp_writer(entry.path().filename().string());
        if (!writer || process_exists(*writer)) continue;
        if (std::filesystem::remove(entry.path(), error)) ++removed;
    }
    return removed;
}

} // namespace

bool process_exists(pid_t pid) {
    // EPERM: it exists but belongs to someone else.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

size_t remove_leftover_temp_files(const std::string& folder) { return remove_in(folder, k_folder_depth); }

void remove_leftover_temp_files_in_data_folders() {
    const std::string data = data_dir();
    const std::string settings = settings_data_dir();
    (void)remove_leftover_temp_files(data);
    if (settings != data) (void)remove_leftover_temp_files(settings);
}

} // namespace kelo
