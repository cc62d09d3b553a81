#include "agent/deliver_contract.h"

#include <optional>

#include "agent/deliver_texts.h"
#include "agent/deliver_words.h"
#include "common/json.h"

namespace kelo {

namespace texts = deliver_texts;

namespace {

void append_section(std::string& out, std::string_view heading, const std::optional<Json>& record) {
    out += "\n\n";
    out += heading;
    out += '\n';
    out += record ? to_pretty(*record) : std::string(texts::contract_absent_record);
}

} // namespace

std::string build_office_quality_contract(std::string_view goal, const DateSource& date) {
    std::optional<Json> profile = build_office_deliverable_profile(goal);
    if (!profile) profile = build_correction_profile(goal);
    if (!profile) return std::string(goal);
    const std::optional<Json> revision = wants_revision(goal) ? build_revision_context() : std::nullopt;
    const std::optional<Json> failed = build_failed_delivery_context(goal);
    const std::optional<Json> freshness = build_freshness_contract(goal, date);
    const std::optional<Json> customer_memory = build_office_customer_memory();

    std::string contract(goal);
    append_section(contract, texts::contract_heading_profile, profile);
    append_section(contract, texts::contract_heading_freshness, freshness);
    append_section(contract, texts::contract_heading_customer_memory, customer_memory);
    append_section(contract, texts::contract_heading_revision, revision);
    append_section(contract, texts::contract_heading_failed_delivery, failed);
    contract += "\n\n";
    contract += texts::contract_execution_rule;
    return contract;
}

} // namespace kelo
