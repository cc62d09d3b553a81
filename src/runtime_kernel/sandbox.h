// Where shell commands run and how they would be confined: the user's
// workspace folder, the Seatbelt profile that `sandbox-exec` enforces where
// a platform has it, and the runtime kernel record. This edition has no
// sandbox-exec: commands that run without a card run under bubblewrap
// (platform/confinement), and the record says which confinement runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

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

enum class SandboxMode { ReadOnly, WorkspaceWrite, FullAccess };

// "read-only", "workspace-write", "full-access".
std::string_view sandbox_mode_text(SandboxMode mode);

// A string of the profile language: backslashes doubled, then double quotes
// escaped, between double quotes.
std::string sbpl_quote(std::string_view text);

// The path's canonical form (links followed) when it resolves, else the path
// as it is; bytes that are not UTF-8 become U+FFFD.
std::string sandbox_path_text(const std::string& path);

// The profile for a mode (read-only or workspace-write): reading everywhere
// but the secret locations under `home` (none: no deny lines), writing only
// in `workspace_text` (and its /var <-> /private/var twin) or nowhere.
std::string sandbox_profile_text(SandboxMode mode, std::string_view workspace_text,
                                 const std::optional<std::string>& home);

// Writes the profile for `working_folder` to "kelo-seatbelt-<mode>-<nanos>.sb"
// in the temporary folder and returns its path; the error is the write's.
// Home is HOME, else USERPROFILE (each when UTF-8, even empty).
Result<std::string> build_sandbox_profile(SandboxMode mode, const std::string& working_folder);

// The record `kelo.runtime_kernel.v1`: this edition's values (no
// sandbox-exec; bubblewrap, whether it can run here and why not), and the
// current workspace root.
Json runtime_kernel_info();

} // namespace kelo
