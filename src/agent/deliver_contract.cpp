/*
 * Turns a goal into the text handed to the document engine by printing records under headings. One
 * function builds the records from the goal and passes them to the other, which only prints, so a
 * caller that already holds them can skip the building. Both return the goal unchanged when there
 * is no profile.
 */
#include "agent/deliver_contract.h"

#include <optional>

#include "agent/deliver_freshness.h"
#include "agent/deliver_memory.h"
#include "agent/deliver_profile.h"
#include "agent/deliver_revision.h"
#include "agent/deliver_texts.h"
#include "agent/deliver_words.h"
#include "common/json.h"

namespace kelo {

namespace texts = deliver_texts;

namespace {

// An absent record still gets its heading, with a fixed placeholder below it, so the sections and
// their order stay the same in every contract.
void append_section(std::string& out, std::string_view heading, const std::optional<Json>& record) {
    out += "\n\n";
    out += heading;
    out += '\n';
    out += record ? to_pretty(*record) : std::string(texts::contract_absent_record);
}

} // namespace

std::string build_office_quality_contract(std::string_view goal, const DateSource& date) {
    std::optional<Json> profile = build_office_deliverable_profile(goal);
    // Only a fallback: a goal that has an office profile keeps it even when it also complains of
    // stale data.
    if (!profile) profile = build_correction_profile(goal);
    if (!profile) return std::string(goal);
    OfficeContractRecords records{.profile = std::move(profile)};
    records.revision = wants_revision(goal) ? build_revision_context() : std::nullopt;
    records.failed_delivery = build_failed_delivery_context(goal);
    records.freshness = build_freshness_contract(goal, date);
    records.customer_memory = build_office_customer_memory();
    return office_quality_contract_text(goal, records);
}

std::string office_quality_contract_text(std::string_view goal, const OfficeContractRecords& records) {
    if (!records.profile) return std::string(goal);
    std::string contract(goal);
    append_section(contract, texts::contract_heading_profile, records.profile);
    append_section(contract, texts::contract_heading_freshness, records.freshness);
    append_section(contract, texts::contract_heading_customer_memory, records.customer_memory);
    append_section(contract, texts::contract_heading_revision, records.revision);
    append_section(contract, texts::contract_heading_failed_delivery, records.failed_delivery);
    contract += "\n\n";
    contract += texts::contract_execution_rule;
    return contract;
}

} // namespace kelo
