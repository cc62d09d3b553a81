// The allowed test commands of a project folder: Cargo, npm, and a Cargo
// project in a `src-tauri` subfolder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// The commands that suit `dir`, judged only by which project files exist in
// it (files or folders, links followed); ascending byte order, no repeats,
// possibly empty. `dir` itself is not examined.
std::vector<std::string> suggested_test_commands(std::string_view dir);

} // namespace kelo
