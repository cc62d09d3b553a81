/*
 * Builds optional records from the revision context and the memory file. The failed delivery
 * record is the revision context with four fields set, and the correction profile exists only when
 * that record does, so both need a stale-data complaint and a revision context. Customer memory
 * does not depend on the goal.
 */
#include "agent/deliver_memory.h"

#include <string>
#include <vector>

#include "agent/deliver_revision.h"
#include "agent/deliver_texts.h"
#include "agent/deliver_words.h"
#include "config/agent_settings.h"
#include "common/text.h"
#include "runtime/redact.h"

namespace kelo {

namespace texts = deliver_texts;

namespace {

constexpr size_t k_customer_memory_items = 12;
constexpr std::string_view k_list_dash = "- ";

// A memory line without its list dashes ("- - 周报模板" gives "周报模板").
std::string_view memory_item(std::string_view line) {
    // Trimming first lets an indented dash match. A line of just "- " becomes "-" here, which no
    // longer matches the prefix and stays as it is.
    line = trim(line);
    while (line.starts_with(k_list_dash)) line.remove_prefix(k_list_dash.size());
    return trim(line);
}

} // namespace

std::optional<Json> build_failed_delivery_context(std::string_view prompt) {
    if (!flags_stale_data(prompt)) return std::nullopt;
    std::optional<Json> context = build_revision_context();
    if (!context) return std::nullopt;
    (*context)["failure_class"] = texts::failed_failure_class;
    (*context)["repair_rule"] = texts::failed_repair_rule;
    (*context)["schema"] = texts::failed_schema;
    (*context)["status"] = texts::failed_status;
    return context;
}

std::optional<Json> build_office_customer_memory() {
    const std::string memory = read_memory_md();
    Json items = Json::array();
    for (const std::string& line : split(memory, '\n')) {
        const std::string_view item = memory_item(line);
        // Lower case serves the keyword test only; the stored item keeps its own case.
        if (item.empty() || !contains_any(to_lower(item), texts::customer_memory_keywords)) continue;
        items.push_back(std::string(item));
        // The first 12 matches in file order win; a thirteenth is dropped.
        if (items.size() == k_customer_memory_items) break;
    }
    if (items.empty()) return std::nullopt;
    // Memory lines may name the home folder or a key: mask them like any record.
    return redact_json(Json{
        {"items", std::move(items)},
        {"rule", texts::customer_memory_rule},
        {"schema", texts::customer_memory_schema},
        {"source", texts::customer_memory_source},
    });
}

std::optional<Json> build_correction_profile(std::string_view prompt) {
    // Built only to see whether it exists; its content is not used here, so a caller that also
    // prints it builds it again.
    if (!build_failed_delivery_context(prompt)) return std::nullopt;
    return Json{
        {"acceptance", text_array(texts::correction_acceptance)},
        {"agentic_standard", text_array(texts::correction_agentic_standard)},
        {"formats", text_array(texts::correction_formats)},
        {"must", text_array(texts::correction_must)},
        {"quality_bar", texts::correction_quality_bar},
        {"schema", texts::office_profile_schema},
        {"target_customer", texts::correction_target_customer},
    };
}

} // namespace kelo
