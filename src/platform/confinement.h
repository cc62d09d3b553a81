// How a command runs confined, with bubblewrap (bwrap, the confinement
// Flatpak uses): the whole file system read-only but the working folder and
// a private temporary folder, the secret locations hidden
// (platform/secret_locations), a process namespace of its own, no
// capabilities even for root, a session of its own (no terminal to type
// into) and death with its parent. The network stays. This module only
// plans and words it; platform/confinement_status tells whether bwrap works
// here, and the runtime kernel starts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kelo {

inline constexpr std::string_view k_bubblewrap_program = "/usr/bin/bwrap";
// A fresh tmpfs in its place: what other programs keep there (their
// sockets, an ssh-agent's among them) is out of sight.
inline constexpr std::string_view k_private_temp_folder = "/tmp";

enum class ConfinedAccess {
    // Nothing but the private temporary folder is writable: the working
    // folder is the home folder or above it.
    ReadOnly,
    // The working folder is writable too.
    WorkspaceWrite,
};

struct HiddenPlace {
    std::string path;  // links followed
    bool folder = false;
};

struct ConfinementPlan {
    std::string working_folder;  // links followed
    ConfinedAccess access = ConfinedAccess::ReadOnly;
    // Folders under the private temporary folder's place that the command
    // must still see: the home folder, the folders of its PATH, and the
    // working folder of a read-only run.
    std::vector<std::string> shown_again;
    std::vector<HiddenPlace> hidden;
};

struct ConfinementInputs {
    std::string folder;
    std::optional<std::string> home{};
    // hidden_locations(), as joined.
    std::vector<std::string> hidden{};
    // The PATH the command gets, split at ':'.
    std::vector<std::string> path_folders{};
};

// The plan for a command in `inputs.folder`. Fails, saying why, when that
// folder does not exist or lies in a hidden place: such a command needs
// the user's word.
Result<ConfinementPlan> plan_confinement(const ConfinementInputs& inputs);

// bwrap's arguments for the plan, up to and with the "--" before the command.
std::vector<std::string> bubblewrap_arguments(const ConfinementPlan& plan);

} // namespace kelo
