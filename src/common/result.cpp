#include "common/result.h"

#include <cstdio>
#include <cstdlib>

namespace kelo::detail {

void must_failed(const std::string& error) {
    std::fprintf(stderr, "kelo: impossible failure: %s\n", error.c_str());
    std::abort();
}

} // namespace kelo::detail
