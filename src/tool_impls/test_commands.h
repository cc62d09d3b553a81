// The allowed test commands of a project folder: Cargo, npm, and a Cargo
// project in a `src-tauri` subfolder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// The commands that suit `dir`, judged only by which project files exist in
// it (files or folders, links followed); ascending byte order, no repeats,
// possibly empty. `dir` itself is not examined.
std::vector<std::string> suggested_test_commands(std::string_view dir);

// How an allowed command runs: the program started directly (no shell) with
// `args` in `cwd`.
struct TestInvocation {
    std::string cwd;
    std::string program;
    std::vector<std::string> args;
};

// The allow-list lookup: `command` must equal one allowed command text byte
// for byte (callers trim), and the project file it needs must exist in `dir`
// (file or folder). "cd src-tauri && cargo test" becomes `cargo test` in
// "<dir>/src-tauri": the folder change is ours, never a shell's. None for
// any other text. `dir` itself is not examined.
std::optional<TestInvocation> resolve_test_command(std::string_view dir, std::string_view command);

} // namespace kelo
