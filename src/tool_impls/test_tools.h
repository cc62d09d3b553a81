// `test_plan` and `run_tests`: which allowed test commands suit a project
// folder, and running one of them directly (no shell, no exec policy: the
// allow-list stands in for it) within a time limit. The run is confined to
// its project folder (runtime_kernel/confined_command) unless the user
// confirmed it on a card; where it cannot be confined it waits for one.
#pragma once

#include <chrono>
#include <string>

#include "common/json.h"
#include "platform/cancel_token.h"

namespace kelo {

inline constexpr std::chrono::seconds k_test_time_limit{90};
inline constexpr size_t k_test_output_chars = 1800;

// Argument `dir`. Runs nothing: the answer lists the suggested commands and
// the project files that led to them.
std::string test_plan(const Json& args);

struct RunTestsOptions {
    std::chrono::seconds time_limit = k_test_time_limit;
    // Raising it ends the run like the limit does.
    const CancelToken* cancel = nullptr;
};

// Arguments `dir` and `command`, and the card's consent mark when the user
// confirmed the run. Blocks the calling thread while the command runs; at
// the limit its whole process group is killed.
std::string run_tests(const Json& args, const RunTestsOptions& options = {});

} // namespace kelo
