/*
 * Checks a folder text, resolves paths on disk and compares them afterwards purely as text:
 * path_below touches no file, so it relies on both arguments having been resolved already.
 */
#include "tool_impls/project_paths.h"

#include <filesystem>
#include <system_error>

#include "common/text.h"
#include "platform/user_files.h"

namespace kelo {

bool is_allowed_project_dir(std::string_view dir) {
    return dir.starts_with('/') && !contains(dir, "..") && !holds_nul(dir);
}

Result<std::string> canonical_path(std::string_view path) {
    if (holds_nul(path)) return make_error("canonical_path: path holds a NUL");
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(std::string(path)), error);
    if (error) return make_error(error.message());
    return resolved.string();
}

std::optional<std::string> path_below(std::string_view path, std::string_view root) {
    // Canonical paths end in no "/" except the root folder itself.
    if (root == "/") {
        // The root folder needs its own branch: for "/etc" the general one would cut off "/" and
        // be left with "etc", which lacks the leading slash it asks for.
        if (!path.starts_with('/')) return std::nullopt;
        return utf8_lossy(path.substr(1));
    }
    if (!path.starts_with(root)) return std::nullopt;
    const std::string_view rest = path.substr(root.size());
    if (rest.empty()) return std::string();
    if (!rest.starts_with('/')) return std::nullopt;
    return utf8_lossy(rest.substr(1));
}

} // namespace kelo
