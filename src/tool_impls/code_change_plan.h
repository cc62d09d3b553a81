// code_change_plan: before editing, checks each file the model means to
// change against the project folder and answers which are ready, which are
// blocked and why, and the tests to run afterwards. Read-only.
#pragma once

#include <string>

#include "common/json.h"

namespace kelo {

// The arguments `dir`, `goal` and `files`; answers the compact record
// "kelo.code_change_plan.v1" or a plain refusal line.
std::string code_change_plan(const Json& args);

} // namespace kelo
