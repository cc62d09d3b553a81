// Runs the same body on several threads at once, for tests of what
// concurrent writers must not lose.
#pragma once

#include <functional>

namespace kelo::testing {

// body(0) … body(threads - 1), each on a thread of its own; returns when all have ended.
void run_together(int threads, const std::function<void(int thread)>& body);

} // namespace kelo::testing
