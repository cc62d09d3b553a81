// The word lists and repair texts of the stop gates and the open-action
// reply. Data only; the "{}" slots are filled in order.
#pragma once

#include <span>
#include <string_view>

namespace kelo::stop_gates_texts {

// Completion gate: a reply that admits failure may end the turn; one that
// claims success after failed or warning tools may not.
extern const std::span<const std::string_view> admission_words;
extern const std::span<const std::string_view> claim_words;
extern const std::string_view completion_heading;
// Slots: the evidence status, the repair priority.
extern const std::string_view completion_status_line;
extern const std::string_view completion_instruction;
// The repair priority when the evidence names none as text.
extern const std::string_view priority_fallback;

// Observation gate. Slots: the kind name, its rule.
extern const std::string_view observation_text;

// Open-action reply: the words the lower-cased prompt must hold per tool,
// and the replies.
extern const std::span<const std::string_view> open_app_words;
extern const std::span<const std::string_view> open_url_words;
extern const std::span<const std::string_view> open_program_words;
extern const std::span<const std::string_view> open_path_words;
extern const std::string_view opened;
extern const std::string_view opened_openclaw;
// Looked for in the lower-cased launch target.
extern const std::string_view openclaw_name;
// The target of a launch whose arguments name none.
extern const std::string_view program_fallback;

// Evidence gate, all compared with the lower-cased reply.
extern const std::span<const std::string_view> insufficiency_words;
extern const std::span<const std::string_view> finding_words;
extern const std::span<const std::string_view> figure_unit_words;
extern const std::span<const std::string_view> list_markers;
extern const std::span<const std::string_view> source_words;
// What makes a tool result evidence for a kind. A live-web result needs a
// result marker (as it is), a source and an excerpt marker (lower-cased).
extern const std::span<const std::string_view> live_web_result_markers;
extern const std::span<const std::string_view> live_web_source_markers;
extern const std::span<const std::string_view> live_web_excerpt_markers;
extern const std::span<const std::string_view> launch_verified_markers;
extern const std::span<const std::string_view> file_found_markers;
extern const std::string_view github_result_marker;
extern const std::string_view settings_marker;
// The start of the turn loop's answer when it hands a job to the engine.
extern const std::string_view deliver_handoff;
// A: no evidence (kind, rule). B: failed or warning observation presented as
// a finding (kind, status, priority, rule). C: no as-of, D: an old year, E:
// no source (kind).
extern const std::string_view evidence_no_evidence;
extern const std::string_view evidence_unsupported;
extern const std::string_view evidence_no_as_of;
extern const std::string_view evidence_old_year;
extern const std::string_view evidence_no_source;

} // namespace kelo::stop_gates_texts
