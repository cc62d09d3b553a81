#include "runtime_kernel/command_environment.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "config/providers.h"
#include "config/system_helpers.h"
#include "platform/paths.h"
#include "runtime_kernel/sandbox.h"

namespace kelo {

std::string command_folder() {
    const std::string folder = workspace_root();
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    return error ? folder : resolved.string();
}

std::vector<EnvironmentChange> command_environment(const std::string& folder) {
    std::vector<EnvironmentChange> changes{{"PATH", augmented_path()}, {"PWD", folder}};
    for (const EnvProviderVariables& provider : env_provider_variables())
        changes.push_back({std::string(provider.key_variable), std::nullopt});
    return changes;
}

ShellStart command_shell_start() {
    std::string folder = command_folder();
    // The policy reads a command against the very changes its child gets.
    auto variable = [changes = command_environment(folder)](std::string_view name) -> std::optional<std::string> {
        const auto changed = std::find_if(changes.begin(), changes.end(),
                                          [&](const EnvironmentChange& change) { return change.name == name; });
        if (changed != changes.end()) return changed->value;
        return env_value(std::string(name).c_str());
    };
    return {.variable = std::move(variable), .folder = std::move(folder)};
}

} // namespace kelo
