/*
 * Decides whether a command can run confined and builds what to spawn for it. The refusal, the
 * mode and the spawn itself all go through plan_for with the confined environment, so they follow
 * the same rules for a folder. Full access skips the plan and starts the program directly, while a
 * confined spawn without a plan returns the error and does not fall back to an unconfined start.
 */
#include "runtime_kernel/confined_command.h"

#include <utility>

#include "common/text.h"
#include "platform/confinement.h"
#include "platform/confinement_status.h"
#include "platform/secret_locations.h"
#include "runtime_kernel/command_environment.h"

namespace kelo {

namespace {

std::vector<std::string> path_folders(const std::vector<EnvironmentChange>& environment) {
    // The first PATH with a value decides: "/usr/bin:/bin" gives two folders. Without one the plan
    // gets no folders.
    for (const EnvironmentChange& change : environment)
        if (change.name == "PATH" && change.value) return split(*change.value, ':');
    return {};
}

// How a command in `folder` runs confined; the error says why it cannot
// (no bubblewrap here, or a folder it may not have).
Result<ConfinementPlan> plan_for(const std::string& folder, const std::vector<EnvironmentChange>& environment) {
    const ConfinementStatus& status = confinement_status();
    if (!status.available) return make_error(status.reason);
    const SecretPlaces places = secret_places();
    return plan_confinement({
        .folder = folder,
        .home = places.home,
        .hidden = hidden_locations(places),
        .path_folders = path_folders(environment),
    });
}

} // namespace

std::optional<std::string> confinement_refusal(const std::string& folder) {
    const Result<ConfinementPlan> plan = plan_for(folder, confined_environment(folder));
    if (!plan) return plan.error().text;
    return std::nullopt;
}

SandboxMode command_sandbox_mode(const std::string& folder, CommandAccess access) {
    if (access == CommandAccess::Full) return SandboxMode::FullAccess;
    const Result<ConfinementPlan> plan = plan_for(folder, confined_environment(folder));
    // This only reports a mode: command_spawn with Confined access still returns the plan's error
    // for such a folder.
    if (!plan) return SandboxMode::FullAccess;
    return plan->access == ConfinedAccess::WorkspaceWrite ? SandboxMode::WorkspaceWrite : SandboxMode::ReadOnly;
}

Result<SpawnOptions> command_spawn(std::vector<std::string> argv, const std::string& folder, CommandAccess access) {
    if (access == CommandAccess::Full)
        return SpawnOptions{.argv = std::move(argv), .environment = command_environment(folder), .working_folder = folder};

    std::vector<EnvironmentChange> environment = confined_environment(folder);
    const Result<ConfinementPlan> plan = plan_for(folder, environment);
    if (!plan) return plan.error();
    SpawnOptions spawn{.argv = std::move(argv), .environment_base = EnvironmentBase::Empty,
                       .environment = std::move(environment), .working_folder = plan->working_folder};
    // Looked up while `spawn` still holds the command's own argv, environment and folder; further
    // down argv begins with bubblewrap instead.
    Result<std::string> program = find_program(spawn);
    if (!program) return program.error();
    std::string found = std::move(*program);
    // A relative result is anchored at the plan's working folder: "tools/run" under "/work"
    // becomes "/work/tools/run".
    if (!found.starts_with('/')) found = plan->working_folder + "/" + found;

    std::vector<std::string> wrapped{confinement_status().program};
    for (std::string& argument : bubblewrap_arguments(*plan)) wrapped.push_back(std::move(argument));
    wrapped.push_back(std::move(found));
    // The path found stands in for argv[0], so copying starts at the second element, and argv must
    // hold at least one. {"make", "test"} ends as bubblewrap, its arguments, the path of make,
    // "test".
    wrapped.insert(wrapped.end(), std::make_move_iterator(spawn.argv.begin() + 1), std::make_move_iterator(spawn.argv.end()));
    spawn.argv = std::move(wrapped);
    return spawn;
}

} // namespace kelo
