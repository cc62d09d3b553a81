// What the rollouts tell of their sessions, for an index that lost them:
// one made again after it was found damaged or missing, and the entry of a
// session whose writer was killed, or could not write the index, between
// its append and its index update. A rollout that cannot be read (an I/O
// error, no descriptor left) is no empty rollout: it fails, so that no
// index is written without its session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "runtime/session_index.h"

namespace kelo {

// What a rollout tells of its session's index entry.
struct RolloutFacts {
    std::optional<std::string> first_prompt;
    // One per run of lines of one turn id: each append writes one such run.
    uint64_t turns = 0;
    // Of the rollout's last change, for both dates.
    std::string date;
};

// None when there is no rollout or no line of it parses; an error when it
// cannot be read. Read line by line: a long rollout costs one line of memory.
Result<std::optional<RolloutFacts>> rollout_facts(std::string_view session_id);

// The date text of the rollout's last change; empty when it cannot be told.
std::string rollout_date(std::string_view session_id);

// The index entry of a session from its rollout's facts, without parent.
SessionEntry entry_of(std::string_view session_id, const RolloutFacts& facts);

// The entries the rollouts in the sessions folder tell of, in the order
// they were made (the clock's ids, so shorter first), `except`'s left out.
struct RebuiltSessions {
    std::vector<SessionEntry> sessions;
    // The first rollout (or the folder) that could not be read; its session
    // is missing from `sessions`.
    std::optional<Error> unreadable;
};
RebuiltSessions rebuilt_sessions(std::string_view except);

} // namespace kelo
