#include "tool_impls/project_paths.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "common/text.h"

namespace kelo {

bool is_allowed_project_dir(std::string_view dir) {
    return dir.starts_with('/') && !contains(dir, "..") && dir.find('\0') == std::string_view::npos;
}

Result<std::string> canonical_path(std::string_view path) {
    // A NUL would end the path early and resolve some other file.
    if (path.find('\0') != std::string_view::npos) return make_error("canonical_path: path holds a NUL");
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(std::string(path)), error);
    if (error) return make_error(error.message());
    return resolved.string();
}

std::optional<std::string> path_below(std::string_view path, std::string_view root) {
    // Canonical paths end in no "/" except the root folder itself.
    if (root == "/") {
        if (!path.starts_with('/')) return std::nullopt;
        return utf8_lossy(path.substr(1));
    }
    if (!path.starts_with(root)) return std::nullopt;
    const std::string_view rest = path.substr(root.size());
    if (rest.empty()) return std::string();
    if (!rest.starts_with('/')) return std::nullopt;
    return utf8_lossy(rest.substr(1));
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace kelo
