/*
 * Words errno values through the standard generic category, and aborts with a line on stderr for
 * must().
 */
#include "common/result.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace kelo {

Error system_error(int code) { return make_error(std::generic_category().message(code)); }

} // namespace kelo

namespace kelo::detail {

void must_failed(const std::string& error) {
    std::fprintf(stderr, "kelo: impossible failure: %s\n", error.c_str());
    std::abort();
}

} // namespace kelo::detail
