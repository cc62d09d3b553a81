// A program Kelo starts that never ends by itself (an observer whose site
// never answers, say): it starts a `sleep` of its own, so only stopping its
// whole process group ends everything, writes that grandchild's pid to a
// file and waits for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_path.h"

namespace kelo::testing {

// Installs it as `name` first on PATH; each run overwrites `pid_file`.
void add_sleeping_program(FakePath& fakes, std::string_view name, const std::string& pid_file);

// The grandchild's pid once the program has written it; none when it has
// not within `limit`.
std::optional<pid_t> sleeping_grandchild(const std::string& pid_file,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace kelo::testing
