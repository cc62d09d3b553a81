/*
 * Keeps chat sessions on disk, one rollout file each plus a common index, and creates, extends,
 * lists, loads and forks them. Writers take m_mutex and then the StoreLock. A pending mark is set
 * before a rollout is written and taken away once the index has the entry, so a session whose
 * index update failed can still be listed later. Ids handed out without a check against the store
 * are remembered in m_unclaimed, and append_rollout checks them at their first write. Loading
 * takes neither lock and leaves out tool calls without answers.
 */
#include "runtime/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "common/files.h"
#include "common/record_failures.h"
#include "common/text.h"
#include "platform/paths.h"
#include "runtime/hooks.h"
#include "runtime/redact.h"
#include "runtime/session_fork.h"
#include "runtime/session_index_file.h"
#include "runtime/session_pending.h"
#include "runtime/session_texts.h"

namespace kelo {

namespace {

namespace texts = session_texts;

// The view points into the optional's string, which has to outlive the call the view is passed to.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

Json session_list_of(Json sessions, std::string_view active_session_id) {
    return Json{
        {"active_session_id", active_session_id},
        {"schema", k_index_schema},
        {"sessions", std::move(sessions)},
    };
}

// The rollout lines of the messages from `first` on, one per message, `seq`
// going on from `seq`; joined by line feeds.
std::string rollout_lines_of(std::string_view session_id, std::string_view turn_id, const MessageList& messages,
                             size_t first, size_t turn_start, uint64_t seq, const RedactionSecrets& secrets) {
    std::string lines;
    // seq is raised before it is used, so after a stored 7 the first line gets 8. turn_boundary is
    // true only for the message at turn_start, which lets a new rollout hold earlier messages
    // without marking them as the start of this turn.
    for (size_t position = first; position < messages.size(); ++position) {
        const Json& message = messages[position];
        const Json* role = find_member(message, "role");
        const Json line{
            {"message", redact_json(message, secrets)},
            {"role", role ? *role : Json(nullptr)},
            {"schema", k_rollout_schema},
            {"seq", ++seq},
            {"session_id", session_id},
            {"turn_boundary", position == turn_start},
            {"turn_id", turn_id},
        };
        // Line feeds stand between records only; append_rollout adds the last one itself when it
        // creates the file.
        if (!lines.empty()) lines.push_back('\n');
        lines.append(to_compact(line));
    }
    return lines;
}

// Reads the session's stored messages, handing on those a request may carry.
Result<void> read_session_messages(std::string_view session_id, const std::function<void(Json)>& keep) {
    if (!is_plain_session_id(session_id)) return session_failure(texts::read_failed, texts::refused_id_reason);
    AnsweredCalls answered(keep);
    RolloutDamage damage;
    const Result<void> read = each_rollout_record(rollout_path(session_id), [&](Result<Json>& record) {
        // Answering true goes on with the next line: a line that does not parse, or is no object,
        // costs only itself and not the rest of the session.
        if (!damage.readable(record)) return true;
        if (!record->is_object()) return true;
        if (const auto message = record->find("message"); message != record->end()) answered.push(std::move(*message));
        return true;
    });
    if (!read) return session_failure(texts::read_failed, read.error().text);
    // Decides a group still held at the end of the file; calls whose answers were not stored are
    // dropped here.
    answered.finish();
    // Can only be judged after the last line, since a single line that parses makes the file count
    // as readable. When this reports damage, keep has not been called at all.
    if (std::optional<Error> unreadable = damage.whole_file()) return session_failure(texts::corrupt_rollout, unreadable->text);
    return Result<void>::success();
}

} // namespace

std::chrono::milliseconds session_lock_wait(std::optional<std::string_view> variable) {
    uint64_t millis = 0;
    if (!variable) return k_file_lock_wait;
    const auto parsed = std::from_chars(variable->data(), variable->data() + variable->size(), millis);
    // The number has to fill the whole text: "250" is accepted, while "250ms", "-1" and an empty
    // text fall back to k_file_lock_wait. An accepted value can shorten the wait but not lengthen
    // it.
    if (parsed.ec != std::errc() || parsed.ptr != variable->data() + variable->size()) return k_file_lock_wait;
    return std::min(std::chrono::milliseconds(millis), k_file_lock_wait);
}

std::string SessionStore::create_session(std::optional<std::string> parent_session_id) {
    std::string id = new_session_id();
    {
        std::lock_guard guard(m_mutex);
        if (Result<StoreLock> lock = StoreLock::take(m_options.lock_wait); !lock) {
            report_record_failure(RecordFile::SessionIndex, session_index_path(), lock.error());
            // Without the lock the id could not be compared with the store, so the session starts
            // anyway and append_rollout makes the check at the first write.
            m_unclaimed.add(id);
        } else {
            for (int attempt = 0; attempt < k_session_id_attempts; ++attempt, id = new_session_id()) {
                // An id can be in use as a rollout file or as an index entry, so both are asked.
                // Each continue runs the loop's step, which draws the next id.
                if (path_exists(rollout_path(id))) continue;
                const IndexOutcome outcome =
                    kelo::update_index(*lock, {.session_id = id, .parent_session_id = view_of(parent_session_id)}, NewId::Yes)
                        .outcome;
                if (outcome == IndexOutcome::Taken) continue;
                // Listed once the index can be written; without the mark the
                // id stays to be checked at its first write.
                if (outcome == IndexOutcome::Failed &&
                    !add_pending({.session_id = id, .kind = PendingKind::New, .parent_session_id = parent_session_id})) {
                    m_unclaimed.add(id);
                }
                break;
            }
        }
    }
    // Runs after the block has let go of the mutex and the lock, so a slow hook does not hold up
    // other users of the store, and it is told the id finally chosen.
    hook_session_start(id);
    return id;
}

Json SessionStore::read_index() const { return stored_index(); }

void SessionStore::update_index(std::string_view session_id, std::optional<std::string> first_prompt,
                                std::optional<std::string> parent_session_id,
                                std::optional<std::string> forked_from_turn_id, uint64_t turns_to_add) {
    // Refused before the lock file is touched.
    if (!is_plain_session_id(session_id)) return;
    // The mutex keeps the threads that use this store apart, the lock file other holders of the
    // same folder. Both are held until the update is done.
    std::lock_guard guard(m_mutex);
    const Result<StoreLock> lock = StoreLock::take(m_options.lock_wait);
    if (!lock) return report_record_failure(RecordFile::SessionIndex, session_index_path(), lock.error());
    (void)kelo::update_index(*lock,
                             {.session_id = session_id,
                              .first_prompt = view_of(first_prompt),
                              .parent_session_id = view_of(parent_session_id),
                              .forked_from_turn_id = view_of(forked_from_turn_id),
                              .turns_to_add = turns_to_add},
                             NewId::No);
}

std::optional<std::string> SessionStore::parent_id(std::string_view session_id) const {
    std::optional<IndexedSession> indexed = indexed_session(session_id);
    if (!indexed) return std::nullopt;
    return std::move(indexed->parent_session_id);
}

Json SessionStore::list(std::string_view active_session_id) {
    std::lock_guard guard(m_mutex);
    return session_list_of(listed_index(m_options.lock_wait).sessions(), active_session_id);
}

void SessionStore::append_list(std::string& out, std::string_view active_session_id) {
    std::lock_guard guard(m_mutex);
    const SessionIndex index = listed_index(m_options.lock_wait);
    // Writes the members that session_list_of puts into its object, but directly as text, so a
    // change to the shape of the list has to be made in both places.
    out.append("{\"active_session_id\":");
    out.append(to_compact(Json(active_session_id)));
    out.append(",\"schema\":");
    out.append(to_compact(Json(k_index_schema)));
    out.append(",\"sessions\":");
    index.append_sessions(out);
    out.push_back('}');
}

StoredTurn SessionStore::stored_as(std::string session_id) const {
    // Looked up before session_id is moved into the result. A session without a parent or without
    // an index entry gives an empty parent.
    std::string parent = parent_id(session_id).value_or("");
    return {std::move(session_id), std::move(parent)};
}

// Stores one turn and returns the id it was stored under, with the parent. That id can differ from
// the one given when the given one was unclaimed, so the caller has to go on with the returned
// one. An empty or refused id and an empty list store nothing and are not reported; lock, mark and
// write failures are reported, and the given id comes back.
StoredTurn SessionStore::append_rollout(std::string_view session_id, std::string_view turn_id,
                                        const MessageList& messages, size_t turn_start) {
    const std::string made(session_id);
    if (session_id.empty() || messages.empty() || !is_plain_session_id(session_id)) return stored_as(made);
    // Collected once for the turn and handed to the redaction of each message, which would
    // otherwise read the environment and the provider keys again every time.
    const RedactionSecrets secrets = redaction_secrets_from_environment();

    std::optional<std::string> first_prompt;
    const auto first_user = std::find_if(messages.begin(), messages.end(),
                                         [](const Json& message) { return text_or(message, "role") == "user"; });
    // Taken from the first user message of the whole list, not of this turn. If its content is not
    // a text there is no prompt; later user messages are not tried.
    if (first_user != messages.end()) first_prompt = user_prompt_of(*first_user);

    std::lock_guard guard(m_mutex);
    const Result<StoreLock> lock = StoreLock::take(m_options.lock_wait);
    if (!lock) {
        report_record_failure(RecordFile::Rollout, rollout_path(made), lock.error());
        return stored_as(made);
    }
    // Asked once, for the id the caller gave. The ids drawn on later attempts are new as well, so
    // the answer holds for them too.
    const bool unclaimed = m_unclaimed.contains(made);
    std::string id = made;
    // Each attempt builds its lines afresh, because every record carries the session id.
    for (int attempt = 0; attempt < k_session_id_attempts; ++attempt, id = new_session_id()) {
        const std::string path = rollout_path(id);
        const bool exists = path_exists(path);
        // Another session's rollout: this one was never written.
        if (unclaimed && exists) continue;
        uint64_t seq = 0;
        if (exists) {
            Result<uint64_t> last = last_rollout_seq(path);
            if (!last) {
                report_record_failure(RecordFile::Rollout, path, last.error());
                return stored_as(made);
            }
            seq = *last;
        }
        // A new rollout takes the whole list, so it always begins with the
        // system message of its first stored turn.
        const size_t first = exists ? std::min(turn_start, messages.size()) : 0;
        const std::string lines = rollout_lines_of(id, turn_id, messages, first, turn_start, seq, secrets);
        if (lines.empty()) return stored_as(made);
        // Set before the rollout is touched: should the process end between the write and the
        // index update, the mark is still there to get the session listed.
        Result<PendingLine> pending = add_pending({.session_id = id});
        if (!pending) {
            report_record_failure(RecordFile::Rollout, path, pending.error());
            return stored_as(made);
        }
        // One write for the whole turn, so another process appending to the
        // same rollout cannot land between its lines, and a failed write
        // leaves the rollout as it was. A new rollout appears whole.
        // The lines count as written only once they are on the disk: a
        // share over its quota takes the write and fails at fsync or close.
        Result<bool> stored = Result<bool>(true);
        if (exists) {
            if (Result<void> appended = append_line(path, lines, Flush::ToDisk); !appended) stored = appended.error();
        } else {
            stored = write_file_exclusive(path, lines + "\n", 0644, Flush::ToDisk);
        }
        // An error means the write failed; false means the file appeared after the path_exists
        // check. In the second case an unclaimed id is exchanged for another, while a claimed one
        // is reported with the text for EEXIST. The mark goes in both cases, as this turn has no
        // lines to be listed for.
        if (!stored || !*stored) {
            take_pending_away(*lock, *pending, TurnCounted::No);
            if (stored && unclaimed) continue;
            report_record_failure(RecordFile::Rollout, path,
                                  stored ? session_failure("write: " + path + ": ", system_error(EEXIST).text) : stored.error());
            return stored_as(made);
        }
        // Counts one turn, however many messages were written. NewId::Yes is passed only when an
        // unclaimed id has just got its first rollout, the case in which the index may hold the id
        // for another session.
        const IndexWrite indexed =
            kelo::update_index(*lock, {.session_id = id, .first_prompt = view_of(first_prompt), .turns_to_add = 1},
                               unclaimed && !exists ? NewId::Yes : NewId::No);
        if (indexed.outcome == IndexOutcome::Taken) {
            ::unlink(path.c_str());
            // The rollout just written names an id that belongs to another session, so the file
            // and its mark both go before the next id is tried.
            take_pending_away(*lock, *pending, TurnCounted::No);
            continue;
        }
        // A failed update leaves the mark: the session is listed, and its
        // entry counts the turn, once the index can be written.
        if (indexed.outcome == IndexOutcome::Written) {
            take_pending_away(*lock, *pending, TurnCounted::Yes);
        } else {
            mark_uncounted_turn(*lock, id, indexed);
        }
        // Uses the id the caller was given, even when the turn was stored under another, because
        // m_unclaimed was filled with that one.
        m_unclaimed.claim(made);
        if (!indexed.made) return stored_as(id);
        return {std::move(id), indexed.parent_session_id};
    }
    // Reached only when every attempt was given up because its id was in use.
    report_record_failure(RecordFile::Rollout, rollout_path(made), make_error("session: no free session id"));
    return stored_as(made);
}

Result<MessageList> SessionStore::load_messages(std::string_view session_id) const {
    MessageList messages;
    if (Result<void> read = read_session_messages(session_id, [&](Json message) { messages.push_back(std::move(message)); });
        !read) {
        return read.error();
    }
    // The file can hold records and still give no messages, for instance when they carry no
    // message member or consist of unanswered tool calls.
    if (messages.empty()) return session_failure(texts::empty_session, "");
    return messages;
}

Result<MessageList> SessionStore::load_history(std::string_view session_id) const {
    // The file is read from its start, but no more than 22 messages stay in memory from one line
    // to the next, so a long session does not have to be loaded whole.
    HistoryTail history;
    if (Result<void> read = read_session_messages(session_id, [&](Json message) { history.push(std::move(message)); });
        !read) {
        return read.error();
    }
    // Has to be asked before take(), which sets the count back to 0.
    if (history.count() == 0) return session_failure(texts::empty_session, "");
    return history.take();
}

Result<std::string> SessionStore::fork(std::string_view source_session_id, std::optional<std::string> until_turn_id) {
    if (!is_plain_session_id(source_session_id)) return session_failure(texts::read_failed, texts::refused_id_reason);
    const std::string source = rollout_path(source_session_id);
    // Checked before the sessions folder is made, so a source that cannot be opened does not leave
    // a new folder behind.
    if (Result<RegularFile> readable = open_regular_file(source); !readable) {
        return session_failure(texts::read_failed, "read: " + source + ": " + readable.error().text);
    }
    if (Result<void> made = create_folder(sessions_folder()); !made) {
        return session_failure(texts::make_folder_failed, made.error().text);
    }
    std::string fork_id = new_session_id();
    // The first copy is made before the mutex and the lock are taken, so copying a long source
    // does not keep other writers waiting. Only a retry copies while holding them.
    Result<ForkCopy> copy = copy_for_fork(source, until_turn_id, fork_id);
    if (!copy) return copy.error();

    std::lock_guard guard(m_mutex);
    // The fork is stored whole under the lock or not at all: without it
    // nothing would mark the fork for listing.
    const Result<StoreLock> lock = StoreLock::take(m_options.lock_wait);
    if (!lock) return session_failure(texts::write_fork_failed, lock.error().text);
    const std::string parent(source_session_id);
    for (int attempt = 0; attempt < k_session_id_attempts; ++attempt) {
        if (attempt > 0) {
            // The id is another session's, and the copy names it in every line.
            fork_id = new_session_id();
            copy = copy_for_fork(source, until_turn_id, fork_id);
            if (!copy) return copy.error();
        }
        const std::string path = rollout_path(fork_id);
        if (path_exists(path)) continue;
        // The mark carries the parent and the turn as well, because the fork may have to be listed
        // from it if the index update fails.
        Result<PendingLine> pending = add_pending(
            {.session_id = fork_id, .kind = PendingKind::Fork, .parent_session_id = parent, .forked_from_turn_id = until_turn_id});
        if (!pending) return session_failure(texts::write_fork_failed, pending.error().text);
        Result<bool> published = copy->file.publish(path, Flush::ToDisk);
        // An error ends the fork, while false means the path was taken in the meantime and a new
        // id is tried. The mark goes either way, since no fork was stored.
        if (!published || !*published) {
            take_pending_away(*lock, *pending, TurnCounted::No);
            if (!published) return session_failure(texts::write_fork_failed, published.error().text);
            continue;
        }
        const IndexOutcome outcome = kelo::update_index(*lock,
                                                        {.session_id = fork_id,
                                                         .first_prompt = view_of(copy->first_prompt),
                                                         .parent_session_id = parent,
                                                         .forked_from_turn_id = view_of(until_turn_id)},
                                                        NewId::Yes)
                                         .outcome;
        if (outcome == IndexOutcome::Taken) {
            ::unlink(path.c_str());
            take_pending_away(*lock, *pending, TurnCounted::No);
            continue;
        }
        // A failed update was told and leaves the mark: the fork is listed
        // once the index can be written.
        if (outcome == IndexOutcome::Written) take_pending_away(*lock, *pending, TurnCounted::No);
        // Also returned after a failed index update: the rollout is on the disk, and the load
        // functions find it by its id without the index.
        return fork_id;
    }
    return session_failure(texts::write_fork_failed, "session: no free session id");
}

} // namespace kelo
