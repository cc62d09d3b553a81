#include "tool_impls/test_commands.h"

#include <algorithm>

#include "common/files.h"

namespace kelo {

namespace {

bool exists_in(std::string_view dir, std::string_view name) { return path_exists(join_path(dir, name)); }

} // namespace

std::vector<std::string> suggested_test_commands(std::string_view dir) {
    std::vector<std::string> commands;
    if (exists_in(dir, "Cargo.toml")) {
        commands.push_back("cargo check");
        commands.push_back("cargo test");
    }
    if (exists_in(dir, "package.json")) {
        if (exists_in(dir, "package-lock.json") || exists_in(dir, "scripts/replay-ui.mjs")) {
            commands.push_back("npm run replay:ui");
        }
        commands.push_back("npm test");
    }
    if (exists_in(dir, "src-tauri/Cargo.toml")) {
        commands.push_back("cd src-tauri && cargo check");
        commands.push_back("cd src-tauri && cargo test");
    }
    std::sort(commands.begin(), commands.end());
    commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    return commands;
}

} // namespace kelo
