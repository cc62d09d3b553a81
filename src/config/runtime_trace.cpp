/*
 * Assembles one trace record from the provider passed in plus agent settings and a provider list
 * loaded anew for each report. The argument fills only the model part; the routes come from the
 * loaded list, so the two can name different providers.
 */
#include "config/runtime_trace.h"

#include "config/agent_settings.h"
#include "config/providers.h"
#include "config/route_tree.h"
#include "common/text.h"

namespace kelo {

namespace {

Json copied_member(const Json& source, std::string_view key) {
    const Json* member = find_member(source, key);
    return member ? *member : Json(nullptr);
}

} // namespace

// A provider without enabled or key_configured reports true for both, unlike the settings status,
// where a missing flag reads as false.
Json provider_row(const Json& provider) {
    Json row = Json::object();
    row["api_url"] = copied_member(provider, "chat_url");
    row["enabled"] = bool_or(provider, "enabled", true);
    row["key_configured"] = bool_or(provider, "key_configured", true);
    row["model"] = copied_member(provider, "model");
    row["provider"] = copied_member(provider, "label");
    row["provider_id"] = copied_member(provider, "id");
    return row;
}

Json runtime_trace_report(const Json& provider) {
    const AgentSettings settings = load_agent_settings();
    const bool cmd_configured = !is_blank(settings.cmd);

    Json agent = Json::object();
    agent["cmd_configured"] = cmd_configured;
    // Mode "external" with a blank cmd still gives internal_api, so mode and effective_mode can
    // differ.
    agent["effective_mode"] = settings.mode == "external" && cmd_configured ? "external_agent" : "internal_api";
    agent["mode"] = settings.mode;

    Json record = Json::object();
    record["agent"] = std::move(agent);
    record["model"] = provider_row(provider);
    record["route_tree"] = route_tree(load_providers(WithKeys::No));
    record["schema"] = "kelo.runtime_trace.v1";
    return record;
}

} // namespace kelo
