/*
 * Decides which test commands a project folder offers and how an accepted one is started.
 * Suggestions come from the project files present; resolving goes through a fixed table, so the
 * caller's text is only compared and never becomes part of what is run. The command texts stand in
 * both places and must stay equal, or a suggested command would resolve to nothing.
 */
#include "tool_impls/test_commands.h"

#include <algorithm>

#include "common/files.h"
#include "platform/user_files.h"

namespace kelo {

namespace {

bool exists_in(std::string_view dir, std::string_view name) { return names_something(join_path(dir, name)); }

struct AllowedCommand {
    std::string_view text;
    // Relative to the project folder, not to subfolder, hence "src-tauri/Cargo.toml".
    std::string_view required;
    std::string_view subfolder; // "" for the project folder itself
    std::string_view program;
    // One element per argument, since no shell will split them.
    std::vector<std::string_view> args;
};

const std::vector<AllowedCommand>& allowed_commands() {
    // Built once, on first use. The views point at string literals, which outlive the table.
    static const std::vector<AllowedCommand> commands = {
        {"cargo check", "Cargo.toml", "", "cargo", {"check"}},
        {"cargo test", "Cargo.toml", "", "cargo", {"test"}},
        {"npm test", "package.json", "", "npm", {"test"}},
        {"npm run replay:ui", "package.json", "", "npm", {"run", "replay:ui"}},
        {"cd src-tauri && cargo check", "src-tauri/Cargo.toml", "src-tauri", "cargo", {"check"}},
        {"cd src-tauri && cargo test", "src-tauri/Cargo.toml", "src-tauri", "cargo", {"test"}},
    };
    return commands;
}

} // namespace

std::vector<std::string> suggested_test_commands(std::string_view dir) {
    std::vector<std::string> commands;
    if (exists_in(dir, "Cargo.toml")) {
        commands.push_back("cargo check");
        commands.push_back("cargo test");
    }
    if (exists_in(dir, "package.json")) {
        // Stricter than the lookup: with package.json alone "npm run replay:ui" is not suggested,
        // yet resolve_test_command accepts it.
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
    // unique removes only neighbouring repeats, so the sort has to come first.
    commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
    return commands;
}

std::optional<TestInvocation> resolve_test_command(std::string_view dir, std::string_view command) {
    for (const AllowedCommand& allowed : allowed_commands()) {
        if (allowed.text != command) continue;
        // Ends the search at once, as no other row has the same text.
        if (!exists_in(dir, allowed.required)) return std::nullopt;
        TestInvocation invocation;
        // The folder text as given plus "/src-tauri", like the suggestion's own check.
        invocation.cwd = allowed.subfolder.empty() ? std::string(dir) : std::string(dir) + "/" + std::string(allowed.subfolder);
        invocation.program = allowed.program;
        invocation.args.assign(allowed.args.begin(), allowed.args.end());
        return invocation;
    }
    return std::nullopt;
}

} // namespace kelo
