// The mark beside the session index, `sessions/index.pending`: one JSON
// line per session whose rollout was (or is being) written while its index
// entry is not, or whose entry does not count all its turns yet. A writer
// killed in between, or one whose index update failed, leaves its line; the
// next holder of the store lock indexes that session from its rollout (or
// counts its turns) and only then takes the line away. Lines go only after
// a read of the mark that succeeded. Every change is made under the store
// lock.
#pragma once

#include <cstdint>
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
    // For a session whose entry exists, when an update of it failed: the
    // count the entry has once the marked turns are counted (an update that
    // is repeated changes nothing), or, when the index could not be read to
    // know it, how many turns to add.
    std::optional<uint64_t> turns{};
    std::optional<uint64_t> add_turns{};

    bool counts_turns() const { return turns || add_turns; }
};

// The count an entry of `indexed` turns reaches with the counting lines of
// `session_id` among `lines`, in order.
uint64_t turns_with_marks(std::string_view session_id, uint64_t indexed, const std::vector<PendingSession>& lines);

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
// Whether the writer that added a line counted its turn in the session's entry.
enum class TurnCounted { No, Yes };
// Takes the line away again (the mark when it is left empty). When the
// writer counted its turn in an entry that lines of earlier turns still
// wait for, their counts rise by it, so that those turns stay to be
// counted. A mark that cannot be read keeps everything.
Result<void> remove_pending(const PendingLine& line, TurnCounted counted = TurnCounted::No);

// The sessions the mark names (none without a mark); lines that are no
// such record are left out.
Result<std::vector<PendingSession>> read_pending();
// Leaves only `left` in the mark, or no mark when it is empty.
Result<void> keep_pending(const std::vector<PendingSession>& left);

} // namespace kelo
