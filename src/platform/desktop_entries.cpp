#include "platform/desktop_entries.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "common/text.h"
#include "platform/paths.h"
#include "platform/secret_locations.h"
#include "platform/user_files.h"

namespace kelo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_entry_suffix = ".desktop";
constexpr std::string_view k_entry_group = "[Desktop Entry]";
// Real entries are a few kilobytes; whatever else sits in the folder is not read whole.
constexpr size_t k_entry_size_limit = 256 * 1024;

// The keys of the [Desktop Entry] group that the lookup reads.
struct DesktopEntry {
    std::string type;
    std::vector<std::string> names;  // Name, Name[zh_CN], Name[zh], GenericName
    bool hidden = false;
};

bool usable_absolute(const std::optional<std::string>& value) { return value && value->starts_with('/'); }

// A regular file of at most the limit, read without blocking on a FIFO or
// device that someone placed among the entries.
std::optional<std::string> read_entry_file(const std::string& path, const LocationSet& unreadable) {
    Result<std::string> content = read_user_file(path, {.max_bytes = k_entry_size_limit, .unreadable = &unreadable});
    if (!content) return std::nullopt;
    return std::move(content).value();
}

// A string value with the escapes \s \n \t \r \\ undone.
std::string unescaped(std::string_view value) {
    std::string out;
    for (size_t index = 0; index < value.size(); ++index) {
        const char c = value[index];
        if (c != '\\' || index + 1 == value.size()) {
            out += c;
            continue;
        }
        switch (value[++index]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += value[index]; break;
        }
    }
    return out;
}

DesktopEntry parse_entry(std::string_view content) {
    DesktopEntry entry;
    bool in_group = false;
    for (const std::string& raw : split(content, '\n')) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.starts_with('#')) continue;
        if (line.starts_with('[')) {
            // Only the first group is the entry; later ones are its actions.
            if (in_group) break;
            in_group = line == k_entry_group;
            continue;
        }
        if (!in_group) continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key == "Type") entry.type = value;
        else if (key == "Name" || key == "Name[zh_CN]" || key == "Name[zh]" || key == "GenericName")
            entry.names.push_back(unescaped(value));
        else if ((key == "Hidden" || key == "NoDisplay") && value == "true") entry.hidden = true;
    }
    return entry;
}

std::string folded(std::string_view text) { return to_lower(trim(text)); }

// The entry files under one folder as (id, path), in byte order of the ids.
std::vector<std::pair<std::string, std::string>> entries_in(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path& path = walk->path();
        const std::string name = path.filename().string();
        if (!name.ends_with(k_entry_suffix)) continue;
        std::string id = path.lexically_relative(folder).string();
        std::replace(id.begin(), id.end(), '/', '-');
        entries.emplace_back(std::move(id), path.string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool names_match(const std::string& wanted, const std::string& id, const DesktopEntry& entry) {
    const std::string folded_id = folded(id);
    if (wanted == folded_id || wanted + std::string(k_entry_suffix) == folded_id) return true;
    return std::any_of(entry.names.begin(), entry.names.end(),
                       [&](const std::string& entry_name) { return folded(entry_name) == wanted; });
}

} // namespace

std::vector<std::string> application_folders(const XdgDataVariables& variables) {
    std::vector<std::string> folders;
    if (usable_absolute(variables.data_home)) folders.push_back(*variables.data_home + "/applications");
    else if (usable_absolute(variables.home)) folders.push_back(*variables.home + "/.local/share/applications");
    const std::string dirs =
        variables.data_dirs && !variables.data_dirs->empty() ? *variables.data_dirs : "/usr/local/share:/usr/share";
    for (const std::string& dir : split(dirs, ':')) {
        if (!dir.starts_with('/')) continue;
        std::string folder = dir;
        while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
        folders.push_back(folder == "/" ? "/applications" : folder + "/applications");
    }
    return folders;
}

std::vector<std::string> application_folders() {
    return application_folders(
        {.home = env_value("HOME"), .data_home = env_value("XDG_DATA_HOME"), .data_dirs = env_value("XDG_DATA_DIRS")});
}

std::optional<std::string> find_application_entry(std::string_view name, std::span<const std::string> folders) {
    const std::string wanted = folded(name);
    if (wanted.empty()) return std::nullopt;
    std::set<std::string, std::less<>> seen;
    // One set for every entry read.
    const LocationSet unreadable = unreadable_location_set();
    for (const std::string& folder : folders) {
        for (const auto& [id, path] : entries_in(folder)) {
            // The most important folder's entry stands for its id, also when
            // it hides the application.
            if (!seen.insert(id).second) continue;
            const std::optional<std::string> content = read_entry_file(path, unreadable);
            if (!content) continue;
            const DesktopEntry entry = parse_entry(*content);
            if (entry.hidden || entry.type != "Application") continue;
            // An id read as an option by the launcher is never handed to it.
            if (id.starts_with('-')) continue;
            if (names_match(wanted, id, entry)) return id;
        }
    }
    return std::nullopt;
}

} // namespace kelo
