// The mark beside the session index, `sessions/index.pending`: one JSON
// line per session whose rollout was (or is being) written while its index
// entry is not. A writer killed in between, or one whose index update
// failed, leaves its line; the next holder of the store lock indexes that
// session from its rollout and only then takes the line away. Every change
// is made under the store lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kelo {

enum class PendingKind {
    // A turn appended to a rollout: its turns are its own.
    Append,
    // A new session's entry, written before any rollout.
    New,
    // A fork: a copy whose turns are its source's.
    Fork,
};

struct PendingSession {
    std::string session_id;
    PendingKind kind = PendingKind::Append;
    std::optional<std::string> parent_session_id{};
    std::optional<std::string> forked_from_turn_id{};
};

// A line this process added, to be taken away once its index entry is written.
struct PendingLine {
    std::string session_id;
    // The mark held no line before it: taking it away removes the file.
    bool alone = false;
};

std::string pending_path();
bool pending_exists();

// Adds the session's line, creating the mark when there is none.
Result<PendingLine> add_pending(const PendingSession& session);
// Takes the line away again (the mark when it is left empty).
void remove_pending(const PendingLine& line);

// The sessions the mark names; lines that are no such record are left out.
std::vector<PendingSession> read_pending();
// Leaves only `left` in the mark, or no mark when it is empty.
void keep_pending(const std::vector<PendingSession>& left);

} // namespace kelo
