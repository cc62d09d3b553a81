// One read-only snapshot of how the assistant is configured: the model that
// answers, the providers without their keys, the task routes, the agent mode,
// fixed safety facts, the reliability and capability catalogues and the data
// folder. The settings page shows it, the `settings_status` tool returns it
// to the model, and the provider commands answer with it.
#pragma once

#include "common/json.h"

namespace kelo {

// The kelo.settings_status.v1 record, read afresh from agent.json, apis.json,
// .env and the environment. Never fails and never carries a provider key.
Json settings_status();

} // namespace kelo
