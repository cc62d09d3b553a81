// Which office deliverable a goal asks for: the formats the document engine
// must produce and the fixed quality rules it must follow, plus the brief
// (morning/evening report) rules when the goal is a news brief. Pure: the
// same goal always gives the same record.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace kelo {

// kelo.office_deliverable_profile.v1, or none when no office word occurs in
// the trimmed, lower-cased goal. `formats` is sorted, without repeats, never
// empty.
std::optional<Json> build_office_deliverable_profile(std::string_view goal);

// kelo.brief_delivery_profile.v1, or none when no brief word occurs.
std::optional<Json> build_brief_delivery_profile(std::string_view goal);

} // namespace kelo
