// Runs the embedded observation programs of the web tools: the values of a
// call filled into the program text, then `python3 -c` with a time limit and
// the calling turn's token, and every outcome as one text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "platform/cancel_token.h"

namespace kelo {

// Replaces each "@@name@@" of `program` with the compact JSON text of the
// value named so (UTF-8 as it is, no \u escapes, so Python reads it as the
// same literal). One pass: text put in is never scanned again; a slot
// without a value stays as it is.
std::string fill_program(std::string_view program, std::initializer_list<std::pair<std::string_view, Json>> values);

// The program's trimmed output ("(stderr) " before standard error), a fixed
// text when it printed nothing, cut to 4000 characters; or, prefixed with
// `label`, the time-out text after `limit_seconds` or once `cancel` is
// raised (the child's whole process group is killed then, so nothing of the
// call outlives it), or the start failure with the system's text.
std::string run_python_observer(std::string_view program, unsigned limit_seconds, std::string_view label,
                                const CancelToken* cancel = nullptr);

} // namespace kelo
