/*
 * Starts one thread per index, each with its own copy of the body, and joins them before
 * returning, so locals the body captured by reference outlive the threads.
 */
#include "support/together.h"

#include <thread>
#include <vector>

namespace kelo::testing {

void run_together(int threads, const std::function<void(int thread)>& body) {
    std::vector<std::thread> running;
    running.reserve(static_cast<size_t>(threads));
    for (int thread = 0; thread < threads; ++thread) running.emplace_back(body, thread);
    for (std::thread& thread : running) thread.join();
}

} // namespace kelo::testing
