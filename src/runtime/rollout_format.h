// The rollout files of the session store, one JSONL file per session: where
// they lie, which ids may name one, how one is read (line by line, the cap
// on one line), and the first-prompt summary the index takes from them.
// The store and its recovery both read rollouts through here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

inline constexpr std::string_view k_rollout_schema = "kelo.rollout.message.v1";

// True for an id that can safely name a file in the sessions folder: not
// empty, no "/", "\\", ":" or NUL, and not made of dots only. Ids from
// outside (page, headless, files) are checked with it before any file is
// touched.
bool is_plain_session_id(std::string_view session_id);

// <data folder>/sessions, <data folder>/sessions/<id>.jsonl and <data folder>/sessions/index.json.
std::string sessions_folder();
std::string rollout_path(std::string_view session_id);
std::string session_index_path();

// Trimmed, line feeds as blanks, at most 120 characters plus "...".
std::string summarize_first_prompt(std::string_view text);
// The summary of a message's text content when it is a user's; none otherwise.
std::optional<std::string> user_prompt_of(const Json& message);

// Each non-blank line of the rollout at `path` in order: its parsed value,
// or the reader's error for a line that does not parse or is past the cap
// (a writer killed in the middle of it leaves one). `on_record` answers
// false to stop. The error is the file's.
Result<void> each_rollout_record(const std::string& path, const std::function<bool(Result<Json>&)>& on_record);

// A line that does not parse is passed over wherever it stands; only a file
// in which no line parses counts as damaged.
class RolloutDamage {
public:
    // False for a line to pass over.
    bool readable(const Result<Json>& record);
    // The first reader error when lines were there and none parsed.
    std::optional<Error> whole_file() const { return m_parsed ? std::nullopt : m_first; }

private:
    bool m_parsed = false;
    std::optional<Error> m_first;
};

// The `seq` of the rollout's last record, read from the file's end, so a
// long rollout costs only its last lines; the next line takes one more. A
// file whose records carry no `seq` counts its non-blank lines instead.
Result<uint64_t> last_rollout_seq(const std::string& path);

} // namespace kelo
