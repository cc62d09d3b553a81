// A program that never stops writing, for the caps on what a child's output
// may fill: a /bin/sh script body (for FakePath::add or `sh -c`).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kelo::testing {

// Writes lines of 100 bytes: `flood_bytes` of them (rounded up to whole
// lines) at full speed, then creates the file `mark` and goes on with one
// line every 50 ms until it is killed. A writer whose output is not read
// blocks once a pipe is full, so the mark shows the output was drained.
std::string endless_writer_script(size_t flood_bytes, const std::string& mark);

// Polls for the writer's mark until it exists or `limit` passes.
bool mark_appears(const std::string& mark, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The first `count` bytes it writes.
std::string endless_writer_output(size_t count);

} // namespace kelo::testing
