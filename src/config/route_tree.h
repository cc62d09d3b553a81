// Which configured provider serves which kind of task: five fixed routes,
// reported in the settings and the runtime trace, never acted on.
#pragma once

#include <vector>

#include "common/json.h"

namespace kelo {

// Five RouteEntry objects (task, provider, provider_id, model, enabled,
// reason) for a non-empty resolved list, an empty array for an empty one.
Json route_tree(const std::vector<Json>& providers);

} // namespace kelo
