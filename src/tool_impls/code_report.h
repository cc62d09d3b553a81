// code_report: closes a code task with the change, the test evidence and the
// way back, graded verified, unverified or failed from the test output.
#pragma once

#include <string>

#include "common/json.h"

namespace kelo {

// The arguments `summary` (required), `test_result` and `rollback`; answers
// the seven-line report, or a refusal line when the summary is blank. The
// last line carries the "rollback:" marker the result analysis reads back.
std::string code_report(const Json& args);

} // namespace kelo
