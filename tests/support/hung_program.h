// A program first on PATH that never ends by itself (an opener that hangs):
// it starts a child of its own, so that stopping the program alone would
// leave the child behind, writes both pids to a file and waits.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "support/fake_path.h"

namespace kelo::testing {

class HungProgram {
public:
    // Adds `name` to the fake folder; it must not outlive `path`.
    HungProgram(FakePath& path, std::string_view name);

    // The program's and its child's pid once the program has written them
    // (waiting at most `limit`); empty when it never did.
    std::vector<pid_t> pids(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    std::string m_pid_file;
};

} // namespace kelo::testing
