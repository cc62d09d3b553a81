// code_repair_plan: turns the output of a failed test run into a repair plan:
// the kind of failure, up to eight project files the output names, and the
// next step. Read-only; only tests and resolves paths.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

// The candidate file a word of test output names ("src/lib.rs:42:5" gives
// "src/lib.rs"), before any path check; "" when the word names none. Quotes,
// brackets, commas and semicolons around it and any leading "file://" are
// dropped; the cut is the leftmost listed extension that ends the word or is
// followed by a character other than an ASCII letter or digit, the longest
// extension first ("App.tsx:3" gives "App.tsx", "lib.rs.bak" gives "lib.rs").
std::string_view named_file(std::string_view word);

// The arguments `dir`, `test_result` and `goal`; answers the compact record
// "kelo.code_repair_plan.v1" or a plain refusal line.
std::string code_repair_plan(const Json& args);

} // namespace kelo
