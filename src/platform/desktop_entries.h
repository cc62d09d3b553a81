// Installed applications as the desktop knows them: the desktop entries
// (*.desktop files) in the XDG data folders' "applications" subfolders.
// xdg-open opens files and addresses, not applications, so an application
// named by the user is looked up here and started by its entry's id.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// The variables the folders come from, as the environment holds them.
struct XdgDataVariables {
    std::optional<std::string> home;       // HOME
    std::optional<std::string> data_home;  // XDG_DATA_HOME
    std::optional<std::string> data_dirs;  // XDG_DATA_DIRS
};

// The folders that hold entries, the one that wins first: XDG_DATA_HOME
// (~/.local/share when unset or empty), then each of XDG_DATA_DIRS
// (/usr/local/share:/usr/share when unset or empty), each with
// "/applications". A relative path counts as none.
std::vector<std::string> application_folders(const XdgDataVariables& variables);
// application_folders of the process environment.
std::vector<std::string> application_folders();

// The id of the first application entry whose Name, Name[zh_CN], Name[zh],
// GenericName or id (with or without ".desktop") equals `name`, both trimmed
// and compared without case. Folders are searched in order, the entries of
// one folder (subfolders included: "kde/app.desktop" has the id
// "kde-app.desktop") in byte order of their ids. An id found in an earlier
// folder hides the same id later on; an entry with Hidden=true or
// NoDisplay=true, or of another Type than Application, is never chosen.
std::optional<std::string> find_application_entry(std::string_view name, std::span<const std::string> folders);

} // namespace kelo
