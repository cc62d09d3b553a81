// `sessions/index.json` on disk. It is read anew for every operation (the
// kernel's page cache is the cache) and changed only under the store lock,
// each change a rewrite of the whole file from what was just read. Content
// that is no index is kept aside before the rewrite; an index that lost its
// entries is made again from the rollouts (runtime/session_recovery); what
// the pending mark (runtime/session_pending) names is brought into it by
// the next holder of the lock. What cannot be written is told to the
// process's record sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_lock.h"
#include "common/json.h"
#include "common/result.h"
#include "runtime/session_index.h"
#include "runtime/session_pending.h"

namespace kelo {

// Every process's index updates and rollout appends take this lock: each
// rewrites the index from what it read, and each numbers its lines from the
// rollout's end.
class StoreLock {
public:
    // Makes the sessions folder, takes the lock within `wait` and settles
    // what earlier writers left in the pending mark. An error when the
    // folder or the lock cannot be had.
    static Result<StoreLock> take(std::chrono::milliseconds wait);

private:
    explicit StoreLock(FileLock lock) : m_lock(std::move(lock)) {}
    FileLock m_lock;
};

struct EntryChange {
    std::string_view session_id;
    std::optional<std::string_view> first_prompt{};
    std::optional<std::string_view> parent_session_id{};
    std::optional<std::string_view> forked_from_turn_id{};
    uint64_t turns_to_add = 0;
    // Both dates of a new entry and `updated_at`; none: now.
    std::optional<std::string_view> date{};
};

enum class IndexOutcome {
    Written,
    // Told to the record sink.
    Failed,
    // A new session's id has an entry already: another session's.
    Taken,
};

struct IndexWrite {
    IndexOutcome outcome = IndexOutcome::Failed;
    // The change was made on the index as read (whether or not it could be
    // written): `existed`, `turns` and `parent_session_id` tell its entry.
    bool made = false;
    bool existed = false;
    uint64_t turns = 0;
    std::string parent_session_id;
};

// Whether the entry must not be there yet: a new session's, whose id may be
// another session's. Nothing is written then.
enum class NewId { No, Yes };

// Inserts or updates the entry and rewrites the index. An index that cannot
// be read although something is there (no descriptor left, an I/O error,
// past the cap, no regular file) is no damage: the change fails and is told.
IndexWrite update_index(const StoreLock& lock, const EntryChange& change, NewId new_id);

// The first entry with the id; none when there is none or the index cannot be read.
std::optional<IndexedSession> indexed_session(std::string_view session_id);

// The index as stored, or {"schema", "sessions": []} when it is missing or
// no JSON object.
Json stored_index();

// What a list answers: the index, or, when it is no usable index, the one
// made again from the rollouts. An index that is missing while rollouts are
// there, or whose content is no index (kept aside first), is written so;
// one that cannot be read is left as it is. Whatever keeps the made index
// from being written whole is told: the index's read error, the lock, or a
// rollout that cannot be read, without which an index would lose that
// session for good. `wait` is the lock's.
SessionIndex listed_index(std::chrono::milliseconds wait);

// Takes the writer's own pending line away; what cannot be is told.
void take_pending_away(const StoreLock& lock, const PendingLine& line, TurnCounted counted);

// After a failed index update of an append: the line that indexes a new
// session from its rollout does nothing for an entry that exists, so one
// more line counts this turn there once the index can be written, on top
// of the turns that earlier lines still wait to count.
void mark_uncounted_turn(const StoreLock& lock, const std::string& session_id, const IndexWrite& attempt);

} // namespace kelo
