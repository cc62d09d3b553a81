/*
 * Builds a report that pairs fixed kinds of task with the configured providers. One primary
 * provider is picked first, then each row of the table is resolved to the provider it names or,
 * when that one is absent or disabled, to the primary. The helpers hand back references into the
 * caller's list, so nothing is copied until a route object is filled.
 */
#include "config/route_tree.h"

#include <string>

#include "config/provider_texts.h"

namespace kelo {

namespace {

namespace texts = provider_texts;

struct Route {
    std::string_view task;
    const char* provider_id;  // nullptr: the primary provider
    std::string_view reason;
};

const Route k_routes[] = {
    {texts::route_main_task, nullptr, texts::route_main_reason},
    {texts::route_code_task, "qwen", texts::route_code_reason},
    {texts::route_office_task, nullptr, texts::route_office_reason},
    {texts::route_research_task, "deepseek", texts::route_research_reason},
    {texts::route_media_task, "ark", texts::route_media_reason},
};

// Being active counts only together with being enabled: with A active but off and B enabled, B is
// chosen. The last resort calls front(), so the list must not be empty.
const Json& primary_provider(const std::vector<Json>& providers) {
    for (const Json& provider : providers) {
        if (is_true(provider, "active") && is_true(provider, "enabled")) return provider;
    }
    for (const Json& provider : providers) {
        if (is_true(provider, "enabled")) return provider;
    }
    return providers.front();
}

// A route never names a switched-off provider unless the primary one is off.
const Json& route_provider(const std::vector<Json>& providers, const Json& primary, const std::string& id) {
    for (const Json& provider : providers) {
        const Json* provider_id = find_member(provider, "id");
        if (provider_id && provider_id->is_string() && *provider_id == id && is_true(provider, "enabled")) {
            return provider;
        }
    }
    return primary;
}

} // namespace

Json route_tree(const std::vector<Json>& providers) {
    Json routes = Json::array();
    if (providers.empty()) return routes;
    const Json& primary = primary_provider(providers);
    const std::string primary_id = text_or(primary, "id");
    for (const Route& route : k_routes) {
        // The primary is looked up by id as well. When it is switched off no row matches, and it
        // comes back through the fallback with enabled false.
        const Json& chosen = route_provider(providers, primary, route.provider_id ? route.provider_id : primary_id);
        routes.push_back({
            {"enabled", bool_or(chosen, "enabled", false)},
            {"model", member_or_null(chosen, "model")},
            {"provider", member_or_null(chosen, "label")},
            {"provider_id", member_or_null(chosen, "id")},
            {"reason", route.reason},
            {"task", route.task},
        });
    }
    return routes;
}

} // namespace kelo
