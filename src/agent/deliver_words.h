// What the turn gates and the deliverable job ask of a prompt: the word tests
// of the deliverables. Word tests are plain substring tests, no word
// boundaries, and never read a file.
#pragma once

#include <string>
#include <string_view>

namespace kelo {

// Trimmed, fully lower-cased and stripped of every White_Space character,
// wherever it stands: "本周 天气" and "本周天气" test alike.
std::string compact_prompt_text(std::string_view text);

// Asks for a document, table, deck or file: any deliverable word.
bool wants_deliverable(std::string_view prompt);
// Asks to change an earlier deliverable: any revision word.
bool wants_revision(std::string_view prompt);
// Asks for current data: a price with a report word, or a time word with a
// data word.
bool is_time_sensitive_goal(std::string_view text);
// Complains that delivered data was stale or wrong.
bool flags_stale_data(std::string_view text);

} // namespace kelo
