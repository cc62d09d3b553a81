// Where shell commands run: the user's workspace folder.
#pragma once

#include <optional>
#include <string>

namespace kelo {

// What workspace_root looks at, as texts (invalid UTF-8 kept as read).
struct WorkspaceEnvironment {
    std::optional<std::string> workspace{};       // KELO_WORKSPACE
    std::optional<std::string> current_folder{};  // none when it cannot be read
    std::optional<std::string> home{};            // HOME
    std::optional<std::string> user_profile{};    // USERPROFILE
    std::string temp_folder{};
};

// The first that applies: KELO_WORKSPACE naming an existing folder (used as
// written); the current folder, then its parent, when it holds a
// package.json or Cargo.toml; HOME, even empty; USERPROFILE; the
// temporary folder. Values that are not UTF-8 are skipped.
std::string workspace_root_in(const WorkspaceEnvironment& environment);

// The same for this process.
std::string workspace_root();

} // namespace kelo
