// A program first on PATH that never ends by itself (an opener that hangs,
// an observer whose site never answers): it starts a child of its own, so
// that only stopping its whole process group ends everything, writes both
// pids to a file and waits. Each run overwrites the file.
#pragma once

#include <chrono>
#include <optional>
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
    // The child's pid the same way; none when the program never wrote it.
    std::optional<pid_t> child(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Forgets the last run's pids, for a test that runs the program again.
    void forget() const;

private:
    std::string m_pid_file;
};

} // namespace kelo::testing
