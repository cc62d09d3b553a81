// The self-audit tools' fixed texts, byte for byte: schemas, the messages
// for a filter that names nothing, and the whole gap audit.
#pragma once

#include <span>
#include <string_view>

namespace kelo::self_audit_texts {

extern const std::string_view reliability_schema;
// Followed directly by the filter text.
extern const std::string_view unregistered_capability;
extern const std::string_view gold_schema;
extern const std::string_view unregistered_gold_case;
extern const std::string_view audit_schema;

extern const std::string_view baseline;
// The members of `core_readiness`.
extern const std::string_view estimate_to_table_stakes;
extern const std::string_view readiness_level;
extern const std::string_view main_risk;
extern const std::span<const std::string_view> current_core_done;
extern const std::span<const std::string_view> remaining_core_engineering;

struct GapRow {
    std::string_view area;
    std::string_view codex_standard;
    std::string_view kelo_status;
    std::string_view next;
    std::string_view priority;
};
extern const std::span<const GapRow> gaps;

struct ResearchRow {
    std::string_view lesson;
    std::string_view source;
    std::string_view url;
};
extern const std::span<const ResearchRow> github_research;

extern const std::span<const std::string_view> recommended_next_actions;

} // namespace kelo::self_audit_texts
