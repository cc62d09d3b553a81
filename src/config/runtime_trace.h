// The runtime trace record of a finished turn: which provider served it, how
// the agent mode stands and the task routes. Built from settings only; holds
// no secret.
#pragma once

#include "common/json.h"

namespace kelo {

// {agent, model, route_tree, schema "kelo.runtime_trace.v1"}.
Json runtime_trace_report(const Json& provider);
// {api_url, enabled, key_configured, model, provider, provider_id}; never the key.
Json provider_row(const Json& provider);

} // namespace kelo
