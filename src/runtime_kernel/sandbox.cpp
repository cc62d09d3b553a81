/*
 * Chooses the workspace folder, builds and stores the Seatbelt profile, and assembles the runtime
 * kernel record. build_sandbox_profile resolves the working folder, finds the home folder, has
 * sandbox_profile_text compose the text and then writes it to the temporary folder. The record
 * takes its confinement half from confinement_status and its root from workspace_root. Nothing is
 * cached here, so each call reads the environment again.
 */
#include "runtime_kernel/sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <vector>
#include <system_error>

#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/confinement_status.h"
#include "platform/paths.h"
#include "platform/secret_locations.h"
#include "platform/user_files.h"
#include "runtime_kernel/sandbox_texts.h"

namespace kelo {

namespace {

// An empty string passes, so a variable set to nothing still ends a search that relies on this
// check.
bool usable(const std::optional<std::string>& value) { return value && is_valid_utf8(*value); }

// An entry of any kind counts; links are followed.
bool holds_marker(const std::string& folder) {
    for (const char* marker : {"package.json", "Cargo.toml"}) {
        std::error_code error;
        // With the error_code overload, a folder that cannot be examined counts as having no
        // marker instead of throwing.
        if (std::filesystem::exists(std::filesystem::path(folder) / marker, error)) return true;
    }
    return false;
}

std::optional<std::string> current_folder() {
    std::error_code error;
    // This fails, for instance, when the current folder has been deleted; workspace_root_in then
    // skips the marker search.
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return folder.string();
}

// HOME, else USERPROFILE, each only when it is UTF-8 (an empty one counts).
std::optional<std::string> profile_home() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        std::optional<std::string> value = env_value(name);
        if (usable(value)) return value;
    }
    return std::nullopt;
}

// The writable paths of a workspace: itself, and the same folder under its
// other name where /var and /private/var are one.
std::vector<std::string> writable_paths(std::string_view workspace_text) {
    // "/var/w" yields "/var/w" and "/private/var/w". The prefixes end in a slash, so "/variant"
    // gets no twin, and neither does "/var" itself.
    std::vector<std::string> paths{std::string(workspace_text)};
    constexpr std::string_view private_var = "/private/var/";
    constexpr std::string_view var = "/var/";
    if (workspace_text.starts_with(private_var))
        paths.push_back(std::string(var) + std::string(workspace_text.substr(private_var.size())));
    else if (workspace_text.starts_with(var))
        paths.push_back(std::string(private_var) + std::string(workspace_text.substr(var.size())));
    return paths;
}

} // namespace

std::string workspace_root_in(const WorkspaceEnvironment& environment) {
    if (usable(environment.workspace) && is_directory(*environment.workspace)) return *environment.workspace;
    if (environment.current_folder) {
        const std::filesystem::path current(*environment.current_folder);
        if (holds_marker(current.string())) return current.string();
        // The search climbs one level only: from /a/b/c it looks in /a/b/c and /a/b, never in /a.
        // At the root, parent_path returns the root again.
        const std::string parent = current.parent_path().string();
        if (holds_marker(parent)) return parent;
    }
    if (usable(environment.home)) return *environment.home;
    if (usable(environment.user_profile)) return *environment.user_profile;
    return environment.temp_folder;
}

std::string workspace_root() {
    // Designated initializers must keep the order in which WorkspaceEnvironment declares its
    // fields.
    return workspace_root_in({
        .workspace = env_value("KELO_WORKSPACE"),
        .current_folder = current_folder(),
        .home = env_value("HOME"),
        .user_profile = env_value("USERPROFILE"),
        .temp_folder = system_temp_folder(),
    });
}

std::string_view sandbox_mode_text(SandboxMode mode) {
    switch (mode) {
    case SandboxMode::ReadOnly: return "read-only";
    case SandboxMode::WorkspaceWrite: return "workspace-write";
    case SandboxMode::FullAccess: return "full-access";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new mode lacks its text.
    return "full-access";
}

std::string sbpl_quote(std::string_view text) {
    // The inner call doubles backslashes before the outer one adds its own. In the other order,
    // a"b would become a\\"b, and the quote would end the string early.
    return "\"" + replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

std::string sandbox_path_text(const std::string& path) {
    std::error_code error;
    // canonical fails when any part of the path is missing, so a location that does not exist yet
    // keeps its unresolved spelling.
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return utf8_lossy(error ? path : resolved.string());
}

std::string sandbox_profile_text(SandboxMode mode, std::string_view workspace_text,
                                 const std::optional<std::string>& home) {
    std::vector<std::string> deny_lines;
    if (home) {
        for (std::string_view location : sandbox_texts::denied_locations) {
            const std::string path = (std::filesystem::path(*home) / std::string(location)).string();
            // Resolving comes before quoting because Seatbelt matches the real path: if ~/.aws
            // links to /data/aws, the rule has to name /data/aws.
            deny_lines.push_back(fill_slots(sandbox_texts::deny_line, {sbpl_quote(sandbox_path_text(path))}));
        }
    }
    // Stays empty for every mode but WorkspaceWrite, which leaves writing to the profile's "(deny
    // default)".
    std::string write_line;
    if (mode == SandboxMode::WorkspaceWrite) {
        std::vector<std::string> items;
        for (const std::string& path : writable_paths(workspace_text))
            items.push_back(fill_slots(sandbox_texts::writable_item, {sbpl_quote(path)}));
        // For /var/w this gives (allow file-write* (subpath "/var/w") (subpath "/private/var/w")
        // (literal "/dev/null")).
        write_line = fill_slots(sandbox_texts::write_line, {join(items, " ")});
    }
    std::string profile;
    for (std::string_view line : sandbox_texts::lines_before_network) profile.append(line).append("\n");
    // No network in either mode: an empty line.
    profile.append("\n");
    // The general read permission must precede the deny lines: in a Seatbelt profile the last
    // matching rule wins, so the reverse order would make the secret locations readable again.
    profile.append(sandbox_texts::read_line).append("\n");
    profile.append(join(deny_lines, "\n")).append("\n");
    profile.append(write_line).append("\n");
    return profile;
}

Result<std::string> build_sandbox_profile(SandboxMode mode, const std::string& working_folder) {
    const std::string name =
        fill_slots(sandbox_texts::profile_name, {sandbox_mode_text(mode), nanos_text(now_unix_nanos())});
    const std::string path = join_path(system_temp_folder(), name);
    // The folder goes in by its canonical path, while profile_home is passed on as read; each
    // denied location is resolved later, once joined to it.
    const std::string text = sandbox_profile_text(mode, sandbox_path_text(working_folder), profile_home());
    // The system's temporary folder is everyone's: a link planted at the
    // name is replaced, never followed.
    if (Result<void> written = write_user_record(path, text, 0644); !written) {
        return written.error();
    }
    return path;
}

Json runtime_kernel_info() {
    const ConfinementStatus& status = confinement_status();
    Json hidden = Json::array();
    // These names describe what bubblewrap hides and come from platform/secret_locations. The
    // Seatbelt profile has its own list, denied_locations, so changing one leaves the other as it
    // was.
    for (std::string_view name : secret_names_under_home()) hidden.push_back("~/" + std::string(name));
    // Literal labels for the reader of the record; the variables are not expanded.
    for (std::string_view other : {"~/.kelo", "$XDG_RUNTIME_DIR", "$XAUTHORITY"}) hidden.push_back(other);
    // Without privileges bwrap makes a user namespace to make the others in.
    Json namespaces = ::geteuid() == 0 ? Json::array({"mount", "pid"}) : Json::array({"mount", "pid", "user"});
    Json confinement = {{"applies_to", std::string(sandbox_texts::confinement_scope)},
                        {"available", status.available},
                        {"hidden", std::move(hidden)},
                        {"namespaces", std::move(namespaces)},
                        {"network", "kept"},
                        {"program", status.program},
                        {"writable", std::string(sandbox_texts::confinement_writable)}};
    // The key exists only when confinement is unavailable, so readers must not expect it
    // otherwise.
    if (!status.available) confinement["reason"] = utf8_lossy(status.reason);
    const std::string_view note = status.available ? sandbox_texts::platform_note : sandbox_texts::platform_note_unconfined;
    return {{"confinement", std::move(confinement)},
            {"schema", "kelo.runtime_kernel.v1"},
            {"seatbelt",
             {{"default_mode", "workspace-write"},
              {"modes", Json::array({"read-only", "workspace-write", "full-access"})},
              {"platform_note", std::string(note)},
              {"sandbox_exec", false},
              {"workspace_root", utf8_lossy(workspace_root())}}}};
}

} // namespace kelo
