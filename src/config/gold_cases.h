// The reliability ("gold") case catalogue: the fixed rules of behaviour the
// assistant holds itself to, each filed under a capability area. The
// self-audit tools and the settings status report it; nothing runs the
// checks it names.
#pragma once

#include "common/json.h"

namespace kelo {

// A new JSON array of the 41 case objects in catalogue order, each with the
// members `capability`, `coverage`, `id`, `level`, `scenario` and `tests`.
// Reads nothing and cannot fail; the caller owns the array.
Json gold_case_catalogue();

} // namespace kelo
