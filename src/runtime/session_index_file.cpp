#include "runtime/session_index_file.h"

#include <set>
#include <vector>

#include "common/files.h"
#include "common/record_failures.h"
#include "platform/date_text.h"
#include "platform/paths.h"
#include "runtime/rollout_format.h"
#include "runtime/session_recovery.h"

namespace kelo {

namespace {

Result<std::string> read_index_file() {
    return read_file(session_index_path(), {.max_bytes = k_session_file_byte_limit, .spare_capacity = k_index_read_spare});
}

// A read error although something is there: no damage, the index cannot be used now.
bool unreadable(const Result<std::string>& content, const std::string& path) { return !content && !nothing_at(path); }

// The index of a file's content, which it takes; a missing file is one that
// lost its entries.
SessionIndex::Read index_of(Result<std::string>& content) {
    if (!content) return {SessionIndex(), SessionIndex::State::NoSessions};
    return SessionIndex::read(std::move(*content));
}

// Kept as "<index>.bad-<n>" with its bytes.
Result<void> set_aside_bad_index(const std::string& path) {
    Result<std::string> aside = set_file_aside(path, k_session_file_byte_limit);
    if (!aside) return aside.error();
    return Result<void>::success();
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Settles the pending lines of the session `first` begins: an entry that
// exists is brought up to the turns its lines count; a session without one
// is indexed from its rollout. False when the lines must stay (told).
bool finish_pending_session(const StoreLock& lock, const PendingSession& first,
                            const std::vector<PendingSession>& pending) {
    const std::string& id = first.session_id;
    if (const std::optional<IndexedSession> indexed = indexed_session(id)) {
        const uint64_t counted = turns_with_marks(id, indexed->turns, pending);
        if (counted <= indexed->turns) return true;
        const std::string date = rollout_date(id);
        return update_index(lock,
                            {.session_id = id,
                             .turns_to_add = counted - indexed->turns,
                             .date = date.empty() ? std::nullopt : std::optional<std::string_view>(date)},
                            NewId::No)
                   .outcome == IndexOutcome::Written;
    }
    Result<std::optional<RolloutFacts>> read = rollout_facts(id);
    if (!read) {
        // A rollout that cannot be read now may be read later: no reason to forget it.
        report_record_failure(RecordFile::SessionIndex, session_index_path(), read.error());
        return false;
    }
    const std::optional<RolloutFacts>& facts = *read;
    // A turn whose rollout never got its lines left nothing to list.
    if (!facts && first.kind != PendingKind::New) return true;
    const std::string date = facts ? facts->date : date_text();
    return update_index(lock,
                        {
                            .session_id = id,
                            .first_prompt = facts ? view_of(facts->first_prompt) : std::nullopt,
                            .parent_session_id = view_of(first.parent_session_id),
                            .forked_from_turn_id = view_of(first.forked_from_turn_id),
                            // A fork's copied turns are not its own.
                            .turns_to_add = first.kind == PendingKind::Fork || !facts ? 0 : facts->turns,
                            .date = date,
                        },
                        NewId::No)
               .outcome == IndexOutcome::Written;
}

// Settles what the pending mark names and takes away the lines of the
// sessions whose entry is written (or that name nothing to list). A mark
// that cannot be read stays as it is, and is told.
void finish_pending(const StoreLock& lock) {
    if (!pending_exists()) return;
    const Result<std::vector<PendingSession>> read = read_pending();
    if (!read) return report_record_failure(RecordFile::SessionIndex, pending_path(), read.error());
    const std::vector<PendingSession>& pending = *read;
    std::set<std::string, std::less<>> settled;
    std::set<std::string, std::less<>> kept;
    for (const PendingSession& session : pending) {
        // Every line of a session is settled with its first.
        if (settled.contains(session.session_id) || kept.contains(session.session_id)) continue;
        if (finish_pending_session(lock, session, pending)) {
            settled.insert(session.session_id);
        } else {
            kept.insert(session.session_id);
        }
    }
    std::vector<PendingSession> left;
    for (const PendingSession& session : pending) {
        if (kept.contains(session.session_id)) left.push_back(session);
    }
    if (left.size() == pending.size() && !pending.empty()) return;
    if (Result<void> rewritten = keep_pending(left); !rewritten) {
        report_record_failure(RecordFile::SessionIndex, pending_path(), rewritten.error());
    }
}

// The index made again from the rollouts for a list (see listed_index);
// none when there is nothing to list.
std::optional<SessionIndex> rebuilt_index(std::chrono::milliseconds wait) {
    // A list in a fresh data folder makes no folder.
    if (!is_directory(sessions_folder())) return std::nullopt;
    const std::string path = session_index_path();
    const Result<StoreLock> lock = StoreLock::take(wait);
    Result<std::string> content = read_index_file();
    SessionIndex::Read read = index_of(content);
    if (content && read.state == SessionIndex::State::Usable) return std::move(read.index);
    std::optional<Error> unwritable;
    if (unreadable(content, path)) unwritable = content.error();
    RebuiltSessions rebuilt = rebuilt_sessions("");
    if (!unwritable && !lock) unwritable = lock.error();
    if (!unwritable) unwritable = std::move(rebuilt.unreadable);
    const bool found = !rebuilt.sessions.empty();
    const bool damaged = content && read.state == SessionIndex::State::Damaged;
    read.index.set_sessions(std::move(rebuilt.sessions));
    if (unwritable) {
        report_record_failure(RecordFile::SessionIndex, path, *unwritable);
        return std::move(read.index);
    }
    if (!found && !damaged) return std::nullopt;
    if (damaged) {
        if (Result<void> aside = set_aside_bad_index(path); !aside) {
            report_record_failure(RecordFile::SessionIndex, path, aside.error());
            return std::move(read.index);
        }
    }
    if (Result<void> written = write_file_atomic(path, read.index.pretty()); !written) {
        report_record_failure(RecordFile::SessionIndex, path, written.error());
    }
    return std::move(read.index);
}

} // namespace

Result<StoreLock> StoreLock::take(std::chrono::milliseconds wait) {
    if (Result<void> made = create_folder(sessions_folder()); !made) return made.error();
    Result<FileLock> held = FileLock::acquire(session_index_path(), {.wait = wait});
    if (!held) return held.error();
    StoreLock lock(std::move(held).value());
    finish_pending(lock);
    return lock;
}

IndexWrite update_index(const StoreLock&, const EntryChange& change, NewId new_id) {
    const std::string path = session_index_path();
    const std::string date = change.date ? std::string(*change.date) : date_text();
    Result<std::string> content = read_index_file();
    if (unreadable(content, path)) {
        report_record_failure(RecordFile::SessionIndex, path, content.error());
        return {};
    }
    SessionIndex::Read read = index_of(content);
    if (read.state != SessionIndex::State::Usable) {
        // The changed session is left to the change itself, which counts it anew.
        RebuiltSessions rebuilt = rebuilt_sessions(change.session_id);
        if (rebuilt.unreadable) {
            // An index written without that rollout's session would lose it for good.
            report_record_failure(RecordFile::SessionIndex, path, *rebuilt.unreadable);
            return {};
        }
        read.index.set_sessions(std::move(rebuilt.sessions));
    }
    const UpdatedEntry updated = read.index.update({
        .session_id = change.session_id,
        .first_prompt = change.first_prompt,
        .parent_session_id = change.parent_session_id,
        .forked_from_turn_id = change.forked_from_turn_id,
        .turns_to_add = change.turns_to_add,
        .date = date,
    });
    IndexWrite write{
        .made = true, .existed = updated.existed, .turns = updated.turns, .parent_session_id = updated.parent_session_id};
    if (new_id == NewId::Yes && write.existed) {
        write.outcome = IndexOutcome::Taken;
        return write;
    }
    if (read.state == SessionIndex::State::Damaged) {
        if (Result<void> aside = set_aside_bad_index(path); !aside) {
            report_record_failure(RecordFile::SessionIndex, path, aside.error());
            return write;
        }
    }
    if (Result<void> saved = write_file_atomic(path, read.index.pretty()); !saved) {
        report_record_failure(RecordFile::SessionIndex, path, saved.error());
        return write;
    }
    write.outcome = IndexOutcome::Written;
    return write;
}

std::optional<IndexedSession> indexed_session(std::string_view session_id) {
    Result<std::string> content = read_index_file();
    if (!content) return std::nullopt;
    return SessionIndex::read(std::move(*content)).index.find(session_id);
}

Json stored_index() {
    Result<std::string> content = read_index_file();
    if (content) {
        if (Result<Json> parsed = parse_json(*content); parsed && parsed->is_object()) return std::move(parsed).value();
    }
    return Json{{"schema", k_index_schema}, {"sessions", Json::array()}};
}

SessionIndex listed_index(std::chrono::milliseconds wait) {
    // A list takes no lock otherwise: what an earlier writer left is settled first.
    if (pending_exists()) (void)StoreLock::take(wait);
    Result<std::string> content = read_index_file();
    if (content) {
        SessionIndex::Read read = SessionIndex::read(std::move(*content));
        if (read.state == SessionIndex::State::Usable) return std::move(read.index);
    }
    if (std::optional<SessionIndex> rebuilt = rebuilt_index(wait)) return std::move(*rebuilt);
    return SessionIndex();
}

void take_pending_away(const StoreLock&, const PendingLine& line, TurnCounted counted) {
    if (Result<void> removed = remove_pending(line, counted); !removed) {
        report_record_failure(RecordFile::SessionIndex, pending_path(), removed.error());
    }
}

void mark_uncounted_turn(const StoreLock&, const std::string& session_id, const IndexWrite& attempt) {
    // No entry was there: the plain line indexes the session with all its turns.
    if (attempt.made && !attempt.existed) return;
    PendingSession line{.session_id = session_id};
    Result<std::vector<PendingSession>> earlier =
        attempt.made ? read_pending() : Result<std::vector<PendingSession>>(make_error("index not read"));
    if (earlier) {
        // The update counted this turn: its entry had one less.
        line.turns = turns_with_marks(session_id, attempt.turns - 1, *earlier) + 1;
    } else {
        // The count the entry has is not known: the line adds the turn.
        line.add_turns = 1;
    }
    if (Result<PendingLine> added = add_pending(line); !added) {
        report_record_failure(RecordFile::SessionIndex, pending_path(), added.error());
    }
}

} // namespace kelo
