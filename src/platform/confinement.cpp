/*
 * Turns a working folder, home, PATH and list of secret places into a plan, and the plan into
 * bwrap arguments. plan_confinement looks at the file system and resolves links first, so that its
 * comparisons are between real paths; bubblewrap_arguments only words the result. The order of
 * those arguments matters, because bwrap carries them out in turn and a later mount covers an
 * earlier one.
 */
#include "platform/confinement.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/secret_locations.h"

namespace kelo {

namespace {

std::optional<std::string> canonical_folder(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error || !std::filesystem::is_directory(resolved, error) || error) return std::nullopt;
    return resolved.string();
}

bool under_private_temp(const std::string& path) { return lies_within(path, k_private_temp_folder); }

void add_shown(std::vector<std::string>& shown, const std::optional<std::string>& folder) {
    // Folders elsewhere are visible through the read-only root already. The temporary folder
    // itself is refused, as showing it would undo the private tmpfs.
    if (!folder || !under_private_temp(*folder) || *folder == k_private_temp_folder) return;
    if (std::find(shown.begin(), shown.end(), *folder) == shown.end()) shown.push_back(*folder);
}

// Each existing location once, links followed; one inside a hidden folder
// is hidden with it already.
std::vector<HiddenPlace> hidden_places(const std::vector<std::string>& locations) {
    std::vector<HiddenPlace> places;
    for (const std::string& location : locations) {
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(location, error);
        // Nothing there, or a link that leads nowhere: nothing to hide.
        if (error) continue;
        places.push_back({resolved.string(), std::filesystem::is_directory(resolved, error) && !error});
    }
    std::vector<HiddenPlace> kept;
    // Compared with all places, not just those kept, so the order of the input does not matter.
    // With the folder /h/.ssh and the file /h/.ssh/id only the folder stays: inside its empty
    // read-only tmpfs the file would have no mount point.
    for (const HiddenPlace& place : places) {
        const bool covered = std::any_of(places.begin(), places.end(), [&](const HiddenPlace& other) {
            return other.folder && other.path != place.path && lies_within(place.path, other.path);
        });
        const bool listed = std::any_of(kept.begin(), kept.end(), [&](const HiddenPlace& other) { return other.path == place.path; });
        if (!covered && !listed) kept.push_back(place);
    }
    return kept;
}

} // namespace

Result<ConfinementPlan> plan_confinement(const ConfinementInputs& inputs) {
    const std::optional<std::string> folder = canonical_folder(inputs.folder);
    if (!folder) return make_error("confinement: the working folder " + inputs.folder + " is no folder");
    if (LocationSet(inputs.hidden).holds(*folder))
        return make_error("confinement: the working folder " + *folder + " lies in a secret location");

    ConfinementPlan plan;
    plan.working_folder = *folder;
    const std::optional<std::string> home = inputs.home ? canonical_folder(*inputs.home) : std::nullopt;
    // With home /home/u, the folders /home/u and /home are read-only, while /home/u/p is writable.
    // "/" is tested apart, so it is read-only even when no home is known.
    const bool above_home = *folder == "/" || (home && lies_within(*home, *folder));
    plan.access = above_home ? ConfinedAccess::ReadOnly : ConfinedAccess::WorkspaceWrite;

    add_shown(plan.shown_again, home);
    for (const std::string& entry : inputs.path_folders)
        if (entry.starts_with('/')) add_shown(plan.shown_again, canonical_folder(entry));
    // Otherwise --chdir would find no such folder in the fresh tmpfs; a writable run gets it back
    // through --bind.
    if (plan.access == ConfinedAccess::ReadOnly) add_shown(plan.shown_again, plan.working_folder);
    plan.hidden = hidden_places(inputs.hidden);
    return plan;
}

std::vector<std::string> bubblewrap_arguments(const ConfinementPlan& plan) {
    std::vector<std::string> arguments = {
        "--die-with-parent", "--new-session", "--unshare-pid", "--cap-drop", "ALL",
        "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--tmpfs", std::string(k_private_temp_folder),
    };
    const auto add = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view word : words) arguments.emplace_back(word);
    };
    for (const std::string& folder : plan.shown_again) add({"--ro-bind", folder, folder});
    // After the read-only binds: with home /tmp/h and working folder /tmp/h/p, the writable bind
    // has to lie on top of home's.
    if (plan.access == ConfinedAccess::WorkspaceWrite) add({"--bind", plan.working_folder, plan.working_folder});
    // After the working folder: a secret inside it stays hidden.
    for (const HiddenPlace& place : plan.hidden) {
        // A folder becomes an empty tmpfs, made read-only so that writes there fail instead of
        // vanishing with it; a file reads as empty.
        if (place.folder) add({"--tmpfs", place.path, "--remount-ro", place.path});
        else add({"--ro-bind", "/dev/null", place.path});
    }
    add({"--chdir", plan.working_folder, "--"});
    return arguments;
}

} // namespace kelo
