// The capability catalogue: the assistant's fixed declaration of what it can
// do, area by area, with the built-in tools that serve each area, what is
// observed and verified when they run, how their effects are undone and the
// tests that guard them.
#pragma once

#include "common/json.h"

namespace kelo {

// A new JSON array of the ten area objects in catalogue order, each with the
// members `capability`, `gold_tests`, `level`, `next`, `observe`, `rollback`,
// `status`, `tools` and `verify`. Reads nothing and cannot fail; nothing of
// one result is shared with another, so the caller may change it freely.
Json capability_catalogue();

} // namespace kelo
