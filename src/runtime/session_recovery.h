// What the rollouts tell of their sessions, for an index that lost them:
// one made again after it was found damaged or missing, and the entry of a
// session whose writer was killed, or could not write the index, between
// its append and its index update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

// What a rollout tells of its session's index entry.
struct RolloutFacts {
    std::optional<std::string> first_prompt;
    // One per run of lines of one turn id: each append writes one such run.
    uint64_t turns = 0;
    // Of the rollout's last change, for both dates.
    std::string date;
};

// None when the rollout cannot be read or no line of it parses. Read line
// by line: a long rollout costs one line of memory.
std::optional<RolloutFacts> rollout_facts(std::string_view session_id);

// The index entry of a session from its rollout's facts, without parent.
Json entry_of(std::string_view session_id, const RolloutFacts& facts);

// The ids of the rollouts in the sessions folder, in the order they were
// made (the clock's, so shorter first).
std::vector<std::string> rollout_ids();

// The entries those rollouts tell of, `except`'s left out.
Json rebuilt_sessions(std::string_view except);

} // namespace kelo
