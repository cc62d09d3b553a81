// Runs the embedded observation programs of the web tools: the values of a
// call filled into the program text, then `python3 -c` on a worker of its
// own with a time limit, and every outcome as one text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace kelo {

// Replaces each "@@name@@" of `program` with the compact JSON text of the
// value named so (UTF-8 as it is, no \u escapes, so Python reads it as the
// same literal). One pass: text put in is never scanned again; a slot
// without a value stays as it is.
std::string fill_program(std::string_view program, std::initializer_list<std::pair<std::string_view, Json>> values);

// The program's trimmed output ("(stderr) " before standard error), a fixed
// text when it printed nothing, cut to 4000 characters; or, prefixed with
// `label`, the time-out text after `limit_seconds` (the child's process
// group is killed then) or the start failure with the system's text.
std::string run_python_observer(std::string program, unsigned limit_seconds, std::string label);

} // namespace kelo
