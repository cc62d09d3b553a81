// The read-only tools through which the assistant reports on itself: the
// capability ledger beside the runtime kernel record, the gold cases
// counted by level, and the fixed gap audit with counts taken from both
// catalogues. Each builds everything afresh per call and keeps nothing, so
// any thread may call it; each answers one compact JSON line and cannot fail.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo {

// "kelo.reliability.v1": the capability areas whose `capability` equals
// `filter` byte for byte (every area for ""), beside runtime_kernel_info().
// A filter that keeps nothing adds a `message` naming it. The caller trims.
std::string reliability_status(std::string_view filter);

// "kelo.gold.v1": the gold cases whose `id` equals `filter` byte for byte
// (every case for ""), with gold_summary() over them; a filter that keeps
// nothing adds a `message` naming it. The caller trims.
std::string gold_status(std::string_view filter);

// "kelo.codex_capability_audit.v1" over the built-in catalogues.
std::string codex_capability_audit();

// `automated`, `defined`, `replay` (cases whose `level` is exactly that
// text) and `total` (every element, whatever it holds).
Json gold_summary(const Json& cases);

// The audit record over the given lists: the fixed texts and the counts of
// `current`, taken from the elements' `level` texts.
Json capability_audit_record(const Json& capabilities, const Json& cases);

} // namespace kelo
