#include "common/folder_entries.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace kelo {

size_t count_visible_entries(std::string_view folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(std::filesystem::path(std::string(folder)), error);
    if (error) return 0;
    size_t count = 0;
    // Stepping with an error code: a folder that fails half-way must not throw.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        if (entry.path().filename().string().starts_with('.')) continue;
        // status() follows links, so a link to a file counts and a dangling one does not.
        std::error_code status_error;
        if (std::filesystem::is_regular_file(entry.status(status_error))) ++count;
    }
    return count;
}

} // namespace kelo
