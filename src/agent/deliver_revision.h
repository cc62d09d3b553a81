// The revision context: the newest earlier delivery that named an artifact,
// so a request to change a deliverable continues from it instead of
// starting over.
#pragma once

#include <optional>

#include "common/json.h"

namespace kelo {

// kelo.delivery_revision_context.v1 from the newest line of the delivery log
// whose trimmed `artifact` is not empty; none without a home folder, a
// readable UTF-8 log or such a line. Lines that are no JSON are skipped.
std::optional<Json> build_revision_context();

} // namespace kelo
