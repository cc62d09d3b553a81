// Filling the "{}" slots of the program's fixed message patterns, to build
// the exact text a test expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelo::testing {

// `pattern` with its "{}" slots filled by `values` in order; a "{}" inside a
// value is not a slot. More values than slots fails the test.
std::string fill(std::string_view pattern, const std::vector<std::string>& values);

} // namespace kelo::testing
