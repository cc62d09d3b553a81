// What the memory run shows its extractor and keeps of the answer: the
// recent sessions (MemorySession), the JSON value found in a model's reply,
// and the candidate records (MemoryCandidate, "kelo.memory_candidate.v1")
// appended to `memory_candidates.jsonl`, a log that is never read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "runtime/session.h"

namespace kelo {

// MemorySession: {"messages": the session's stored messages, redacted,
// "session_id"}, from `sessions`. At most `limit` index entries are taken, the greatest
// `updated_at` texts (byte order) first and, among equal texts, the later
// entry in the index first; an entry whose rollout does not load still counts
// toward the limit and yields nothing. Never fails.
std::vector<Json> recent_rollout_sessions(SessionStore& sessions, uint64_t limit);

// The reply trimmed and parsed whole; else the slice from its first "{" to
// its last "}" (quotes are not looked at). Errors: "JSON object not found",
// "JSON object end not found", "JSON parse failed:" + the reader's text.
Result<Json> parse_json_object_lenient(std::string_view text);

// One redacted MemoryCandidate per element of the reply's `candidates` whose
// `content` is a text not blank after trimming, in order. A source session
// not among `sessions` becomes "". Fails only with "memory extraction
// missing candidates" (no object, or no array there).
Result<std::vector<Json>> build_memory_candidates(const Json& reply, const std::vector<Json>& sessions);

// HOME, used unchanged (also blank; "" when unset or not UTF-8), +
// "/.kelo/memory_candidates.jsonl". Unlike memory.md, USERPROFILE plays no part.
std::string memory_candidates_path();

// Appends one compact line per candidate, each in one write so two runs
// never interleave inside a line; creates the file (and its folder) even
// for no candidates. Every failure is ignored; returns the path.
std::string append_memory_candidates(const std::vector<Json>& candidates);

} // namespace kelo
