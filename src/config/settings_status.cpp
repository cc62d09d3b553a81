/*
 * Gathers provider, agent, reliability and capability data into one JSON snapshot. The provider
 * rows are loaded once and stripped of keys first; the model section, the provider list, the
 * active id and the route tree are then derived from those same rows, so they describe one state.
 * The remaining sections read their own sources.
 */
#include "config/settings_status.h"

#include <string>
#include <vector>

#include "config/agent_settings.h"
#include "config/capability_catalogue.h"
#include "config/gold_cases.h"
#include "config/providers.h"
#include "config/route_tree.h"
#include "config/settings_texts.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// The member as it is, or null when the row lacks it.
// The first row that is active and enabled, else the first enabled one,
// else the first row; none for an empty list.
const Json* described_row(const std::vector<Json>& rows) {
    // The order matches the primary choice of the route tree, so the model shown and the routes'
    // fallback stay the same provider. The result points into rows and holds only while that
    // vector is unchanged.
    for (const Json& row : rows) {
        if (is_true(row, "active") && is_true(row, "enabled")) return &row;
    }
    for (const Json& row : rows) {
        if (is_true(row, "enabled")) return &row;
    }
    return rows.empty() ? nullptr : &rows.front();
}

// With no row the section describes a deepseek default marked unconfigured and off, under the same
// six keys, so readers need no special case.
Json model_section(const Json* row) {
    if (!row) {
        return Json{
            {"provider", "deepseek"},
            {"provider_id", ""},
            {"name", "deepseek-chat"},
            {"api_url", provider_defaults("deepseek").base_url + "/chat/completions"},
            {"key_configured", false},
            {"enabled", false},
        };
    }
    return Json{
        {"provider", member_or_null(*row, "label")},
        {"provider_id", text_or(*row, "id", "")},
        {"name", member_or_null(*row, "model")},
        {"api_url", member_or_null(*row, "chat_url")},
        {"key_configured", bool_or(*row, "key_configured", false)},
        {"enabled", bool_or(*row, "enabled", false)},
    };
}

Json agent_section() {
    const AgentSettings settings = load_agent_settings();
    // One answer drives both effective fields, so they cannot disagree. The words differ from the
    // runtime trace: external and deepseek here, external_agent and internal_api there.
    const bool external = uses_external_agent(settings);
    return Json{
        {"mode", settings.mode},
        {"cmd", settings.cmd},
        {"cmd_configured", !is_blank(settings.cmd)},
        {"effective_mode", external ? "external" : "deepseek"},
        {"effective_label", external ? settings_texts::external_agent_label : settings_texts::built_in_agent_label},
    };
}

Json reliability_section() {
    const Json cases = gold_case_catalogue();
    size_t automated = 0;
    size_t replay = 0;
    for (const Json& record : cases) {
        const Json* level = find_member(record, "level");
        // A case without a text level still counts in the total, as does one of another level:
        // levels automated, replay and manual give 3, 1 and 1.
        if (!level || !level->is_string()) continue;
        if (*level == "automated") ++automated;
        if (*level == "replay") ++replay;
    }
    return Json{{"gold_cases_total", cases.size()}, {"automated_cases", automated}, {"replay_cases", replay}};
}

Json capabilities_section() {
    Json rows = Json::array();
    for (const Json& area : capability_catalogue()) {
        rows.push_back(Json{
            {"capability", member_or_null(area, "capability")},
            {"level", member_or_null(area, "level")},
            {"status", member_or_null(area, "status")},
        });
    }
    return rows;
}

} // namespace

Json settings_status() {
    std::vector<Json> rows = load_providers(WithKeys::No);
    // The rows come without keys; the record is shown and handed to the
    // model, so it must stay that way whatever the list builder does.
    for (Json& row : rows) {
        if (row.is_object()) row.erase("api_key");
    }
    // Taken after the keys are erased. The rows must not change from here on, since the pointer is
    // used again for the model section.
    const Json* chosen = described_row(rows);
    const Json active_id = chosen ? text_or(*chosen, "id", "") : "";
    Json tree = route_tree(rows);
    if (!tree.is_array()) tree = Json::array();

    // The safety values are literals, not readings, so a change to the behaviour they describe has
    // to be repeated here. The rows are copied into the record, which leaves chosen valid while
    // the sections are built.
    return Json{
        {"schema", "kelo.settings_status.v1"},
        {"model", model_section(chosen)},
        {"api", {{"providers", Json(rows)}, {"active_id", active_id}, {"route_tree", std::move(tree)}}},
        {"agent", agent_section()},
        {"safety",
         {{"danger_confirm", true},
          {"confirm_ttl_seconds", 180},
          {"rollback_manifest", true},
          {"shell_timeout_seconds", 25},
          {"html_sanitizer", true}}},
        {"reliability", reliability_section()},
        {"capabilities", capabilities_section()},
        {"paths", {{"config_dir", settings_data_dir()}, {"memory", settings_file("memory.md")}}},
    };
}

} // namespace kelo
