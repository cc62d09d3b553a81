/*
 * Builds the self-report records as JSON and returns them as compact text. The two status
 * functions take a fresh catalogue, narrow it with keep_matching when a filter is given, and add a
 * message when nothing is left. The audit joins the fixed tables of self_audit_texts with counts
 * over both catalogues. Elements are read through member_text, so one that lacks a key or holds
 * another type there simply does not match.
 */
#include "tool_impls/self_audit.h"

#include <algorithm>
#include <utility>

#include "config/capability_catalogue.h"
#include "config/gold_cases.h"
#include "common/text.h"
#include "runtime_kernel/sandbox.h"
#include "tool_impls/self_audit_texts.h"

namespace kelo {

namespace {

namespace texts = self_audit_texts;

// The element's `key` when the element is an object holding a text there.
const std::string* member_text(const Json& element, std::string_view key) {
    // The pointer returned leads into the element itself, with no copy made, so it is good only
    // while the element lives and is not changed.
    const Json* value = find_member(element, key);
    if (!value || !value->is_string()) return nullptr;
    return &value->get_ref<const std::string&>();
}

bool member_equals(const Json& element, std::string_view key, std::string_view text) {
    const std::string* value = member_text(element, key);
    // A missing member equals no text, not even an empty one.
    return value && *value == text;
}

// Keeps, in their order, the elements whose `key` is exactly `filter`: no
// case folding, trimming or partial match on the record's side.
void keep_matching(Json& list, std::string_view key, std::string_view filter) {
    // Starts as an explicit array: a default Json is null, and a filter that keeps nothing would
    // then print null instead of [].
    Json kept = Json::array();
    for (Json& element : list) {
        // The comparison must come before the move, which empties the element. The emptied ones
        // vanish when the list is replaced below.
        if (member_equals(element, key, filter)) kept.push_back(std::move(element));
    }
    list = std::move(kept);
}

size_t count_level(const Json& list, std::string_view level) {
    return std::count_if(list.begin(), list.end(),
                         [level](const Json& element) { return member_equals(element, "level", level); });
}

// A missing or non-text level counts as "" and so never holds "L4".
size_t count_l4_progress(const Json& capabilities) {
    return std::count_if(capabilities.begin(), capabilities.end(), [](const Json& element) {
        const std::string* level = member_text(element, "level");
        // A partial match, unlike count_level: "L3.5 -> L4" and "L4-progress" both count, "L3"
        // does not.
        return level && contains(*level, "L4");
    });
}

std::string unregistered(std::string_view prefix, std::string_view filter) {
    return std::string(prefix) + std::string(filter);
}

Json gap_rows() {
    Json rows = Json::array();
    for (const texts::GapRow& gap : texts::gaps) {
        // Every inner pair begins with a text, so the JSON library reads the outer braces as one
        // object and appends it as a single row. Fields are copied one by one: a new member of
        // GapRow shows up in the audit only when it is added here too.
        rows.push_back({{"area", gap.area},
                        {"codex_standard", gap.codex_standard},
                        {"kelo_status", gap.kelo_status},
                        {"next", gap.next},
                        {"priority", gap.priority}});
    }
    return rows;
}

Json research_rows() {
    Json rows = Json::array();
    for (const texts::ResearchRow& row : texts::github_research)
        rows.push_back({{"lesson", row.lesson}, {"source", row.source}, {"url", row.url}});
    return rows;
}

} // namespace

std::string reliability_status(std::string_view filter) {
    Json areas = capability_catalogue();
    if (!filter.empty()) keep_matching(areas, "capability", filter);
    // Settled before the list is moved into the record, after which its emptiness says nothing. An
    // empty catalogue without a filter is not a mismatch and gets no message.
    const bool unmatched = !filter.empty() && areas.empty();
    Json record = {{"schema", texts::reliability_schema}, {"runtime_kernel", runtime_kernel_info()}};
    record["capabilities"] = std::move(areas);
    if (unmatched) record["message"] = unregistered(texts::unregistered_capability, filter);
    return to_compact(record);
}

std::string gold_status(std::string_view filter) {
    Json cases = gold_case_catalogue();
    if (!filter.empty()) keep_matching(cases, "id", filter);
    const bool unmatched = !filter.empty() && cases.empty();
    // The summary counts the filtered list, not the whole catalogue: a filter that keeps one case
    // of level "replay" gives replay 1, total 1 and zero for the others. It must be taken here,
    // before the cases are moved away below.
    Json record = {{"schema", texts::gold_schema}, {"summary", gold_summary(cases)}};
    record["cases"] = std::move(cases);
    if (unmatched) record["message"] = unregistered(texts::unregistered_gold_case, filter);
    return to_compact(record);
}

std::string codex_capability_audit() {
    // Takes no filter, so the counts cover both catalogues whole.
    return to_compact(capability_audit_record(capability_catalogue(), gold_case_catalogue()));
}

Json gold_summary(const Json& cases) {
    // A case with another level, or none, counts only in total, so the three level counts may add
    // up to less.
    return {{"automated", count_level(cases, "automated")},
            {"defined", count_level(cases, "defined")},
            {"replay", count_level(cases, "replay")},
            {"total", cases.size()}};
}

// Only `current` depends on the arguments; the other members are the same for any two lists. Sizes
// count all elements, whatever they hold, while the level counts pass over those without a text
// level.
Json capability_audit_record(const Json& capabilities, const Json& cases) {
    return {{"baseline", texts::baseline},
            {"core_readiness",
             {{"current_core_done", text_array(texts::current_core_done)},
              {"estimate_to_table_stakes", texts::estimate_to_table_stakes},
              {"level", texts::readiness_level},
              {"main_risk", texts::main_risk},
              {"remaining_core_engineering", text_array(texts::remaining_core_engineering)}}},
            {"current",
             {{"automated_cases", count_level(cases, "automated")},
              {"capabilities", capabilities.size()},
              {"gold_cases", cases.size()},
              {"l4_progress", count_l4_progress(capabilities)},
              {"replay_cases", count_level(cases, "replay")}}},
            {"gaps", gap_rows()},
            {"github_research", research_rows()},
            {"recommended_next_actions", text_array(texts::recommended_next_actions)},
            {"schema", texts::audit_schema}};
}

} // namespace kelo
