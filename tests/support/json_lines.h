// Reading the JSONL files the program writes (traces, rollouts, hook logs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo::testing {

// The values of the file's non-blank lines, in order; none when the file
// cannot be read. A line that is no JSON ends the test program.
std::vector<Json> lines_of(const std::string& path);
// Only those whose "schema" is `schema`.
std::vector<Json> lines_of(const std::string& path, std::string_view schema);

} // namespace kelo::testing
