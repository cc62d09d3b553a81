/*
 * Turns the home, data, runtime and X cookie places found from the environment into lists of
 * locations, and tells whether a path falls under one. hidden_locations and unreadable_locations
 * share personal_locations and differ in how much of the data folders they add. LocationSet keeps
 * a location both as written and with links followed, and tests a path in both forms through
 * lies_within. is_secret_to_readers joins that test with the check for a process's environment.
 */
#include "platform/secret_locations.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <linux/magic.h>

#include "platform/paths.h"

namespace kelo {

namespace {

constexpr std::string_view k_names_under_home[] = {
    ".ssh",          ".gnupg",         ".aws",           ".azure", ".config", ".netrc", ".env", ".openclaw",
    "Desktop/.env",  "Documents/.env", "Downloads/.env", ".Xauthority",
};

// The settings files of the data folder, which hold the provider keys and
// the commands and keys of agents and MCP servers.
constexpr std::string_view k_settings_files[] = {"apis.json", ".env", "agent.json", "mcp.json"};

std::string joined(const std::string& folder, std::string_view name) {
    return (std::filesystem::path(folder) / std::string(name)).lexically_normal().string();
}

std::optional<std::string> absolute_variable(const char* name) {
    std::optional<std::string> value = env_value(name);
    // A relative value counts as unset: XDG_RUNTIME_DIR then gives way to the /run/user folder,
    // and XAUTHORITY to none.
    if (!value || !value->starts_with('/')) return std::nullopt;
    return value;
}

void add_once(std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// The locations every list shares: under the home folder, the session's.
std::vector<std::string> personal_locations(const SecretPlaces& places) {
    std::vector<std::string> locations;
    // An empty home would turn the names into relative paths, and ".ssh" would then mean one in
    // the current folder.
    if (places.home && !places.home->empty())
        for (std::string_view name : k_names_under_home) add_once(locations, joined(*places.home, name));
    if (places.x_authority) add_once(locations, *places.x_authority);
    if (places.runtime_folder) add_once(locations, *places.runtime_folder);
    return locations;
}

// Leaves "/" itself alone. Without the trimming "/a/" and "/a" would be two entries, and "/a"
// would not lie within "/a/".
std::string trimmed_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The path made absolute against `folder` (the current folder when
// empty), with links followed as far as the path exists and the rest kept
// as written, "." and ".." read.
std::string resolved_path(const std::string& path, const std::string& folder = {}) {
    std::error_code error;
    std::filesystem::path absolute(path);
    if (absolute.is_relative()) {
        const std::filesystem::path base = folder.empty() ? std::filesystem::current_path(error) : std::filesystem::path(folder);
        absolute = base / absolute;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    // When links cannot be followed, in a loop for instance, the path is normalized by its text
    // alone, so there is still something to compare.
    return trimmed_slashes((error ? absolute.lexically_normal() : resolved).string());
}

} // namespace

SecretPlaces secret_places() {
    SecretPlaces places;
    places.home = home_dir();
    add_once(places.data_folders, data_dir());
    add_once(places.data_folders, settings_data_dir());
    places.runtime_folder = absolute_variable("XDG_RUNTIME_DIR");
    if (!places.runtime_folder) places.runtime_folder = "/run/user/" + std::to_string(::geteuid());
    places.x_authority = absolute_variable("XAUTHORITY");
    return places;
}

std::span<const std::string_view> secret_names_under_home() { return k_names_under_home; }

std::vector<std::string> hidden_locations(const SecretPlaces& places) {
    std::vector<std::string> locations = personal_locations(places);
    for (const std::string& folder : places.data_folders) add_once(locations, trimmed_slashes(folder));
    return locations;
}

std::vector<std::string> unreadable_locations(const SecretPlaces& places) {
    std::vector<std::string> locations = personal_locations(places);
    for (const std::string& folder : places.data_folders)
        for (std::string_view name : k_settings_files) add_once(locations, joined(folder, name));
    return locations;
}

bool lies_within(std::string_view path, std::string_view location) {
    if (location.empty() || !path.starts_with(location)) return false;
    // With the location "/a", the path "/a/b" has a slash at index 2 and "/ab" has not. The
    // location "/" brings its own slash. Equal lengths are settled first, before the index could
    // pass the end.
    return path.size() == location.size() || location.ends_with('/') || path[location.size()] == '/';
}

LocationSet::LocationSet(std::vector<std::string> locations) {
    for (std::string& location : locations) {
        // With ~/.ssh a link to /mnt/keys, both paths go into the list; where no link is involved
        // the two forms are equal and add_once keeps one.
        std::string resolved = resolved_path(location);
        add_once(m_locations, trimmed_slashes(std::filesystem::path(location).lexically_normal().string()));
        add_once(m_locations, std::move(resolved));
    }
}

bool LocationSet::holds(const std::string& path, const std::string& folder) const {
    std::filesystem::path written(path);
    if (written.is_relative() && !folder.empty()) written = std::filesystem::path(folder) / written;
    const std::string as_written = trimmed_slashes(written.lexically_normal().string());
    // The resolved form catches a link that leads into a location; the written form still catches
    // a listed name whose link was changed after the set was built.
    const std::string resolved = resolved_path(path, folder);
    return std::any_of(m_locations.begin(), m_locations.end(), [&](const std::string& location) {
        return lies_within(resolved, location) || lies_within(as_written, location);
    });
}

bool is_process_environment(const std::string& path) {
    const std::string resolved = resolved_path(path);
    // Checking the name first spares other files the system call; the file system type then keeps
    // an ordinary file called environ readable.
    if (std::filesystem::path(resolved).filename() != "environ") return false;
    struct statfs system {};
    return ::statfs(resolved.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

LocationSet unreadable_location_set() { return LocationSet(unreadable_locations(secret_places())); }

bool is_secret_to_readers(const std::string& path, const LocationSet* unreadable) {
    // Asked whichever set is given, so a caller's own set cannot leave the environments out.
    if (is_process_environment(path)) return true;
    return unreadable ? unreadable->holds(path) : unreadable_location_set().holds(path);
}

} // namespace kelo
