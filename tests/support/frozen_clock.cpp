#include "support/frozen_clock.h"

#include <cstdlib>
#include <string>

namespace kelo::testing {

std::vector<EnvironmentChange> frozen_clock_environment(int64_t nanos) {
    std::vector<EnvironmentChange> environment = {{"LD_PRELOAD", KELO_FROZEN_CLOCK_SHIM},
                                                  {"KELO_TEST_FROZEN_CLOCK_NS", std::to_string(nanos)}};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime wants to come first; the shim only replaces
    // three functions it does not watch.
    const char* options = std::getenv("ASAN_OPTIONS");
    environment.push_back({"ASAN_OPTIONS", std::string(options ? options : "") + ":verify_asan_link_order=0"});
#endif
    return environment;
}

} // namespace kelo::testing
