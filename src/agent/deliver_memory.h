// What the system carries into a deliverable job beyond the request: the
// office preferences remembered in memory.md, and, when the user complains of
// stale or wrong data, the failed previous delivery and the repair profile.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace kelo {

// The revision context marked kelo.failed_delivery_context.v1 /
// needs_repair, when flags_stale_data holds for the prompt and an earlier
// delivery exists; none otherwise.
std::optional<Json> build_failed_delivery_context(std::string_view prompt);

// kelo.office_customer_memory.v1 with up to 12 office lines of memory.md (in
// file order, list dashes removed), redacted like every record; none when no
// line names an office keyword. Reads the file on every call.
std::optional<Json> build_office_customer_memory();

// The fixed office profile of a repair (docx, pdf, xlsx), exactly when the
// failed delivery context exists for the prompt.
std::optional<Json> build_correction_profile(std::string_view prompt);

} // namespace kelo
