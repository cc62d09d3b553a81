// The office quality contract: the goal text the document engine receives,
// the user's words followed by the profile, freshness, customer memory,
// previous delivery and failed delivery records under fixed headings and a
// closing execution rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/date_text.h"

namespace kelo {

// The goal unchanged when neither an office profile nor a correction profile
// applies; otherwise the goal, each heading with its two-space JSON record
// (or "none"), and the rule, joined by blank lines, no final line feed.
// Reads the delivery log and memory.md through the record builders; the
// freshness record's time comes from `date`.
std::string build_office_quality_contract(std::string_view goal, const DateSource& date = date_text);

// The records the contract prints, for a caller that has built them already.
struct OfficeContractRecords {
    // The office profile, else the correction profile; none: the goal alone.
    std::optional<Json> profile;
    std::optional<Json> freshness;
    std::optional<Json> customer_memory;
    std::optional<Json> revision;
    std::optional<Json> failed_delivery;
};
// The same contract from records already built; reads nothing.
std::string office_quality_contract_text(std::string_view goal, const OfficeContractRecords& records);

} // namespace kelo
