#include "runtime/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <set>

#include "common/clock.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/record_failures.h"
#include "common/text.h"
#include "platform/date_text.h"
#include "platform/paths.h"
#include "runtime/hooks.h"
#include "runtime/redact.h"
#include "runtime/session_index.h"
#include "runtime/session_pending.h"
#include "runtime/session_recovery.h"
#include "runtime/session_texts.h"

namespace kelo {

namespace {

namespace texts = session_texts;

constexpr std::string_view k_index_schema = "kelo.sessions.index.v1";
constexpr std::string_view k_session_id_prefix = "session-";
// Ids tried for one new session before it gives up; each one taken is
// another session's.
constexpr int k_id_attempts = 1000;

// Lock order: the caller's Conv, then the store, then the current id; the
// current id is never held across a file operation.
std::mutex g_current_id_mutex;
std::optional<std::string> g_current_id;
// Ids this process made from the clock that name nothing of its own on disk
// yet: another process whose clock gave the same reading may have made the
// same id. The first write under such an id checks that it is free, or
// moves to one that is. Guarded by g_current_id_mutex.
std::set<std::string, std::less<>> g_unclaimed;

// Serialises index read-modify-writes and rollout appends within the
// process: each index update rewrites the whole file, each append takes its
// `seq` from the rollout's end. Across processes the same work is done
// under the index's file lock (lock_store).
std::mutex g_store_mutex;

Error failure(std::string_view prefix, std::string_view detail) {
    std::string text(prefix);
    text.append(detail);
    return make_error(std::move(text));
}

Json default_index() { return Json{{"schema", k_index_schema}, {"sessions", Json::array()}}; }

bool is_unsigned_integer(const Json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::string new_session_id() { return clock_id(k_session_id_prefix); }

void mark_unclaimed(const std::string& id) {
    std::lock_guard lock(g_current_id_mutex);
    g_unclaimed.insert(id);
}

bool is_unclaimed(std::string_view id) {
    std::lock_guard lock(g_current_id_mutex);
    return g_unclaimed.find(id) != g_unclaimed.end();
}

// The session made as `made` is stored as `stored`: the current session
// follows it there.
void claim(std::string_view made, const std::string& stored) {
    std::lock_guard lock(g_current_id_mutex);
    if (const auto found = g_unclaimed.find(made); found != g_unclaimed.end()) g_unclaimed.erase(found);
    if (stored != made && g_current_id == made) g_current_id = stored;
}

// The index read for a change the general way. A missing file is an empty
// index, made again from the rollouts; content that is no index is damage,
// kept aside first so that one bad read does not wipe the session list.
struct IndexForUpdate {
    Json value;
    bool set_aside = false;
    bool rebuild = false;
};

IndexForUpdate index_for_update(const Result<std::string>& content) {
    if (!content) return {default_index(), false, true};
    Result<Json> parsed = parse_json(*content);
    if (!parsed || !parsed->is_object()) return {default_index(), true, true};
    IndexForUpdate index{std::move(parsed).value()};
    const Json* sessions = find_member(index.value, "sessions");
    if (!sessions) {
        index.value["sessions"] = Json::array();
        index.rebuild = true;
    } else if (!sessions->is_array()) {
        index.value["sessions"] = Json::array();
        index.set_aside = true;
        index.rebuild = true;
    }
    return index;
}

// Kept as "<index>.bad-<n>" with its bytes.
Result<void> set_aside_bad_index(const std::string& path) {
    Result<std::string> aside = set_file_aside(path, k_session_file_byte_limit);
    if (!aside) return aside.error();
    return Result<void>::success();
}

// Room past the end of the index text beside the reader's padding: a good
// many updates in place before the text must move.
constexpr size_t k_index_growth_room = 64 * 1024;

// The index as this process last read or wrote it, and the reader (with its
// buffers) that walks it. An update, lookup or list takes the copy instead
// of reading the file while the file's identity is the one the copy was
// taken with; the identity is checked on every use (an update's under the
// store lock), since another process (the window beside a headless server)
// may replace the file at any time.
struct IndexCopy {
    SessionIndexReader reader;
    std::string path;
    // None while the copy is not known to be the file's content.
    std::optional<FileIdentity> identity;
    // The copy's inode, held open: a file replaced twice since could
    // otherwise get its inode number back, and with the same size and
    // (coarse) modification time pass for the copy.
    FileHold hold;
    Result<std::string> content = make_error("");
    // The parent of the entry the copy's last update touched: the turn
    // that updated it asks for it next, to file its trace.
    std::optional<std::pair<std::string, IndexedParent>> updated_parent;

    void forget() {
        identity.reset();
        hold = FileHold();
        updated_parent.reset();
    }
};

// The caller holds g_store_mutex. Never destroyed: a turn left running at
// exit may still record.
IndexCopy& index_copy() {
    static IndexCopy* copy = new IndexCopy;
    return *copy;
}

// The index file's content or the failure to read it, from the copy when
// the file is still the one it holds. The caller holds g_store_mutex.
Result<std::string>& index_content(const std::string& path) {
    IndexCopy& copy = index_copy();
    // Taken before the read: a file changed during the read shows another
    // identity at the next use, so the copy is read again then.
    const std::optional<FileIdentity> identity = file_identity(path);
    if (identity && copy.identity == identity && copy.path == path) return copy.content;
    copy.path = path;
    copy.forget();
    Result<HeldFile> held = read_file_held(
        path, {.max_bytes = k_session_file_byte_limit, .spare_capacity = k_json_text_padding + k_index_growth_room});
    if (!held) {
        copy.content = held.error();
        return copy.content;
    }
    copy.identity = held->identity;
    copy.hold = std::move(held->hold);
    copy.content = std::move(held->content);
    return copy.content;
}

// An index that could not be read although something is there (no
// descriptor left, an I/O error, past the cap, no regular file): no damage,
// the operation fails. A missing one is the empty index.
bool unreadable(const Result<std::string>& content, const std::string& path) {
    return !content && !nothing_at(path);
}

// Every process's index updates and rollout appends take this lock: each
// rewrites the index from what it read, and each numbers its lines from
// the rollout's end. An error when the folder or the lock cannot be had.
Result<FileLock> lock_store() {
    if (Result<void> made = create_folder(sessions_folder()); !made) return made.error();
    static const std::chrono::milliseconds wait = session_lock_wait(env_value(k_session_lock_wait_variable));
    return FileLock::acquire(session_index_path(), {.wait = wait});
}

struct EntryUpdate {
    std::string_view session_id;
    std::optional<std::string_view> first_prompt{};
    std::optional<std::string_view> parent_session_id{};
    std::optional<std::string_view> forked_from_turn_id{};
    uint64_t turns_to_add = 0;
    // The date both dates of a new entry get; none: now.
    std::optional<std::string_view> date{};
};

// What the general way prints for an update, whether the entry was there,
// and its turn count with the update.
struct TreeUpdate {
    std::string printed;
    bool existed = false;
    bool set_aside = false;
    uint64_t turns = 0;
};

// An error when the index must be made again from the rollouts and one of
// them cannot be read: an index written without it would lose it for good.
Result<TreeUpdate> tree_updated_index(const Result<std::string>& content, const SessionIndexUpdate& update) {
    IndexForUpdate index = index_for_update(content);
    if (index.rebuild) {
        // The updated session is left to the update itself, which counts it anew.
        RebuiltSessions rebuilt = rebuilt_sessions(update.session_id);
        if (rebuilt.unreadable) return *rebuilt.unreadable;
        index.value["sessions"] = std::move(rebuilt.sessions);
    }

    Json& sessions = index.value["sessions"];
    Json* entry = nullptr;
    for (Json& candidate : sessions) {
        const Json* id = find_member(candidate, "id");
        if (id && id->is_string() && id->get_ref<const std::string&>() == update.session_id) {
            entry = &candidate;
            break;
        }
    }
    const bool existed = entry != nullptr;
    uint64_t count = update.turns_to_add;
    if (entry) {
        (*entry)["updated_at"] = update.date;
        const Json* turns = find_member(*entry, "turns");
        if (turns && is_unsigned_integer(*turns)) count = saturating_add(turns->get<uint64_t>(), update.turns_to_add);
        (*entry)["turns"] = count;
        if (update.first_prompt && text_or(*entry, "first_prompt").empty()) {
            (*entry)["first_prompt"] = *update.first_prompt;
        }
    } else {
        sessions.push_back(Json{
            {"created_at", update.date},
            {"first_prompt", update.first_prompt.value_or("")},
            {"forked_from_turn_id", update.forked_from_turn_id.value_or("")},
            {"id", update.session_id},
            {"parent_session_id", update.parent_session_id.value_or("")},
            {"turns", update.turns_to_add},
            {"updated_at", update.date},
        });
    }
    return TreeUpdate{to_pretty(index.value), existed, index.set_aside, count};
}

enum class IndexOutcome {
    Written,
    // Told to the record sink.
    Failed,
    // A new session's id has an entry already: another session's.
    Taken,
};

struct IndexWrite {
    IndexOutcome outcome = IndexOutcome::Failed;
    // The update was made on the index as read (whether or not it could be
    // written): `existed` and `turns` tell its entry.
    bool made = false;
    bool existed = false;
    uint64_t turns = 0;
};

// The caller holds g_store_mutex and lock_store's lock. `new_id`: the entry
// must not be there yet, else nothing is written.
IndexWrite update_index_locked(const EntryUpdate& entry, bool new_id) {
    const std::string path = session_index_path();
    const std::string date = entry.date ? std::string(*entry.date) : date_text();
    const SessionIndexUpdate update{
        .session_id = entry.session_id,
        .first_prompt = entry.first_prompt,
        .parent_session_id = entry.parent_session_id,
        .forked_from_turn_id = entry.forked_from_turn_id,
        .turns_to_add = entry.turns_to_add,
        .date = date,
    };
    IndexCopy& copy = index_copy();
    Result<std::string>& content = index_content(path);
    if (unreadable(content, path)) {
        report_record_failure(RecordFile::SessionIndex, path, content.error());
        return {};
    }
    // An index in the store's own print changes in place, in the copy; any
    // other goes the general way and is read afresh next time.
    std::optional<UpdatedEntry> in_place;
    if (content) in_place = copy.reader.update(*content, update);
    std::optional<TreeUpdate> tree;
    if (!in_place) {
        Result<TreeUpdate> made = tree_updated_index(content, update);
        if (!made) {
            report_record_failure(RecordFile::SessionIndex, path, made.error());
            return {};
        }
        tree = std::move(made).value();
    }
    copy.forget();
    IndexWrite write{.made = true,
                     .existed = in_place ? in_place->existed : tree->existed,
                     .turns = in_place ? in_place->turns : tree->turns};
    if (new_id && write.existed) {
        write.outcome = IndexOutcome::Taken;
        return write;
    }
    if (tree && tree->set_aside) {
        if (Result<void> aside = set_aside_bad_index(path); !aside) {
            report_record_failure(RecordFile::SessionIndex, path, aside.error());
            return write;
        }
    }
    FileIdentity written;
    FileHold hold;
    const Result<void> saved =
        write_file_atomic(path, in_place ? *content : tree->printed, {.written_identity = &written, .written_hold = &hold});
    if (!saved) {
        report_record_failure(RecordFile::SessionIndex, path, saved.error());
        return write;
    }
    if (in_place) {
        copy.identity = written;
        copy.hold = std::move(hold);
        copy.updated_parent.emplace(std::string(entry.session_id), IndexedParent{std::move(in_place->parent_session_id)});
    }
    write.outcome = IndexOutcome::Written;
    return write;
}

// The turn count of the session's entry (0 when it holds none that counts),
// or none when the index has no entry for it or cannot be read. The
// caller holds g_store_mutex.
std::optional<uint64_t> indexed_turns(std::string_view session_id) {
    const Result<std::string>& content = index_content(session_index_path());
    if (!content) return std::nullopt;
    if (index_copy().reader.has_entry(*content, session_id) == false) return std::nullopt;
    Result<Json> index = parse_json(*content);
    const Json* sessions = index && index->is_object() ? find_member(*index, "sessions") : nullptr;
    if (!sessions || !sessions->is_array()) return std::nullopt;
    for (const Json& entry : *sessions) {
        const Json* id = find_member(entry, "id");
        if (!id || !id->is_string() || id->get_ref<const std::string&>() != session_id) continue;
        const Json* turns = find_member(entry, "turns");
        return turns && is_unsigned_integer(*turns) ? turns->get<uint64_t>() : 0;
    }
    return std::nullopt;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Settles the pending lines of the session `first` begins: an entry that
// exists is brought up to the turns its lines count; a session without one
// is indexed from its rollout. False when the lines must stay (told).
bool finish_pending_session(const PendingSession& first, const std::vector<PendingSession>& pending) {
    const std::string& id = first.session_id;
    if (const std::optional<uint64_t> turns = indexed_turns(id)) {
        const uint64_t counted = turns_with_marks(id, *turns, pending);
        if (counted <= *turns) return true;
        const std::string date = rollout_date(id);
        return update_index_locked({.session_id = id,
                                    .turns_to_add = counted - *turns,
                                    .date = date.empty() ? std::nullopt : std::optional<std::string_view>(date)},
                                   false)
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
    return update_index_locked(
               {
                   .session_id = id,
                   .first_prompt = facts ? view_of(facts->first_prompt) : std::nullopt,
                   .parent_session_id = view_of(first.parent_session_id),
                   .forked_from_turn_id = view_of(first.forked_from_turn_id),
                   // A fork's copied turns are not its own.
                   .turns_to_add = first.kind == PendingKind::Fork || !facts ? 0 : facts->turns,
                   .date = date,
               },
               false)
               .outcome == IndexOutcome::Written;
}

// Settles what the pending mark names and takes away the lines of the
// sessions whose entry is written (or that name nothing to list). A mark
// that cannot be read stays as it is, and is told. The caller holds
// g_store_mutex and the store lock.
void finish_pending_locked() {
    if (!pending_exists()) return;
    const Result<std::vector<PendingSession>> read = read_pending();
    if (!read) return report_record_failure(RecordFile::SessionIndex, pending_path(), read.error());
    const std::vector<PendingSession>& pending = *read;
    std::set<std::string, std::less<>> settled;
    std::set<std::string, std::less<>> kept;
    for (const PendingSession& session : pending) {
        // Every line of a session is settled with its first.
        if (settled.contains(session.session_id) || kept.contains(session.session_id)) continue;
        if (finish_pending_session(session, pending)) {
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

// Takes the writer's own pending line away; what cannot be is told.
void take_pending_away(const PendingLine& line, TurnCounted counted) {
    if (Result<void> removed = remove_pending(line, counted); !removed) {
        report_record_failure(RecordFile::SessionIndex, pending_path(), removed.error());
    }
}

// After a failed index update of an append: the line that indexes a new
// session from its rollout does nothing for an entry that exists, so one
// more line counts this turn there once the index can be written, on top
// of the turns that earlier lines still wait to count.
void mark_uncounted_turn(const std::string& session_id, const IndexWrite& attempt) {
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

// The store lock with what an earlier writer left finished.
Result<FileLock> lock_store_finished() {
    Result<FileLock> store = lock_store();
    if (store) finish_pending_locked();
    return store;
}

// The index with its session list, or none when it must be made again.
std::optional<Json> usable_index(const Result<std::string>& content) {
    if (!content) return std::nullopt;
    Result<Json> parsed = parse_json(*content);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json* sessions = find_member(*parsed, "sessions");
    if (!sessions || !sessions->is_array()) return std::nullopt;
    return std::move(parsed).value();
}

// Before a list, which takes no lock otherwise: what an earlier writer
// left. The caller holds g_store_mutex.
void finish_pending_for_list() {
    if (!pending_exists()) return;
    if (Result<FileLock> store = lock_store()) finish_pending_locked();
}

// What a list answers when the index is no usable index: the one made
// again from the rollouts. An index that is missing while rollouts are
// there, or whose content is no index (kept aside first), is written so;
// one that cannot be read is left as it is. Whatever keeps the made index
// from being written whole is told: the index's read error, the lock, or a
// rollout that cannot be read, without which an index would lose that
// session for good. None when there is nothing to list. The caller holds
// g_store_mutex.
std::optional<Json> rebuilt_index() {
    // A list in a fresh data folder makes no folder.
    if (!is_directory(sessions_folder())) return std::nullopt;
    const std::string path = session_index_path();
    Result<FileLock> store = lock_store();
    if (store) finish_pending_locked();
    const Result<std::string>& content = index_content(path);
    if (std::optional<Json> usable = usable_index(content)) return usable;
    std::optional<Error> unwritable;
    if (unreadable(content, path)) unwritable = content.error();
    IndexForUpdate index = index_for_update(content);
    RebuiltSessions rebuilt = rebuilt_sessions("");
    if (!unwritable && !store) unwritable = store.error();
    if (!unwritable) unwritable = std::move(rebuilt.unreadable);
    const bool found = !rebuilt.sessions.empty();
    index.value["sessions"] = std::move(rebuilt.sessions);
    if (unwritable) {
        report_record_failure(RecordFile::SessionIndex, path, *unwritable);
        return std::move(index.value);
    }
    if (!found && !index.set_aside) return std::nullopt;
    if (index.set_aside) {
        if (Result<void> aside = set_aside_bad_index(path); !aside) {
            report_record_failure(RecordFile::SessionIndex, path, aside.error());
            return std::move(index.value);
        }
    }
    index_copy().forget();
    if (Result<void> written = write_file_atomic(path, to_pretty(index.value)); !written) {
        report_record_failure(RecordFile::SessionIndex, path, written.error());
    }
    return std::move(index.value);
}

// The index as read_session_index answers it, from the file's content.
Json index_of(const Result<std::string>& content) {
    if (!content) return default_index();
    Result<Json> parsed = parse_json(*content);
    if (!parsed || !parsed->is_object()) return default_index();
    return std::move(parsed).value();
}

Json session_list_of(const Json& index, const std::string& active_session_id) {
    const Json* sessions = find_member(index, "sessions");
    return Json{
        {"active_session_id", active_session_id},
        {"schema", k_index_schema},
        {"sessions", sessions && sessions->is_array() ? *sessions : Json::array()},
    };
}

// A new session's id and index entry, then its session-start hook line. An
// id some other session has on disk is passed over.
std::string announce_session(const std::optional<std::string>& parent_session_id) {
    std::string id = new_session_id();
    {
        std::lock_guard lock(g_store_mutex);
        if (Result<FileLock> store = lock_store_finished(); !store) {
            report_record_failure(RecordFile::SessionIndex, session_index_path(), store.error());
            mark_unclaimed(id);
        } else {
            for (int attempt = 0; attempt < k_id_attempts; ++attempt, id = new_session_id()) {
                if (path_exists(rollout_path(id))) continue;
                const IndexOutcome outcome =
                    update_index_locked({.session_id = id, .parent_session_id = view_of(parent_session_id)}, true)
                        .outcome;
                if (outcome == IndexOutcome::Taken) continue;
                // Listed once the index can be written; without the mark the
                // id stays to be checked at its first write.
                if (outcome == IndexOutcome::Failed &&
                    !add_pending({.session_id = id, .kind = PendingKind::New, .parent_session_id = parent_session_id})) {
                    mark_unclaimed(id);
                }
                break;
            }
        }
    }
    hook_session_start(id);
    return id;
}

// The rollout lines of the messages from `first` on, one per message, `seq`
// going on from `seq`; joined by line feeds.
std::string rollout_lines_of(std::string_view session_id, std::string_view turn_id, const MessageList& messages,
                             size_t first, size_t turn_start, uint64_t seq, const RedactionSecrets& secrets) {
    std::string lines;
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
        if (!lines.empty()) lines.push_back('\n');
        lines.append(to_compact(line));
    }
    return lines;
}

// Reads the session's stored messages, handing on those a request may carry.
Result<void> read_session_messages(std::string_view session_id, const std::function<void(Json)>& keep) {
    if (!is_plain_session_id(session_id)) return failure(texts::read_failed, texts::refused_id_reason);
    AnsweredCalls answered(keep);
    RolloutDamage damage;
    const Result<void> read = each_rollout_record(rollout_path(session_id), [&](Result<Json>& record) {
        if (!damage.readable(record)) return true;
        if (!record->is_object()) return true;
        if (const auto message = record->find("message"); message != record->end()) answered.push(std::move(*message));
        return true;
    });
    if (!read) return failure(texts::read_failed, read.error().text);
    answered.finish();
    if (std::optional<Error> unreadable = damage.whole_file()) return failure(texts::corrupt_rollout, unreadable->text);
    return Result<void>::success();
}

// A fork's lines, written under a temporary name for `fork_id`.
struct ForkCopy {
    NewFile file;
    std::optional<std::string> first_prompt;
    uint64_t lines = 0;
};

Result<ForkCopy> copy_for_fork(const std::string& source, const std::optional<std::string>& until_turn_id,
                               const std::string& fork_id) {
    Result<NewFile> file = NewFile::begin(rollout_path(fork_id));
    if (!file) return failure(texts::write_fork_failed, file.error().text);
    ForkCopy copy{std::move(file).value()};
    bool reached = false;
    RolloutDamage damage;
    std::optional<Error> write_error;
    const Result<void> read = each_rollout_record(source, [&](Result<Json>& parsed) {
        if (!damage.readable(parsed)) return true;
        Json& record = *parsed;
        const Json* turn = find_member(record, "turn_id");
        const std::optional<std::string> turn_id =
            turn && turn->is_string() ? std::optional(turn->get<std::string>()) : std::nullopt;
        // Past the until turn, any line without its turn id ends the copy,
        // a line that is no record included.
        if (reached && turn_id != until_turn_id) return false;
        // A line that is no record carries no message and is not copied.
        if (!record.is_object()) return true;
        record["session_id"] = fork_id;
        record["seq"] = ++copy.lines;
        if (!copy.first_prompt) {
            if (const Json* message = find_member(record, "message")) copy.first_prompt = user_prompt_of(*message);
        }
        if (Result<void> written = copy.file.write(to_compact(record) + "\n"); !written) {
            write_error = written.error();
            return false;
        }
        if (until_turn_id && turn_id == until_turn_id) reached = true;
        return true;
    });
    if (!read) return failure(texts::read_failed, read.error().text);
    if (write_error) return failure(texts::write_fork_failed, write_error->text);
    if (std::optional<Error> unreadable = damage.whole_file()) return failure(texts::corrupt_rollout, unreadable->text);
    if (copy.lines == 0) return failure(texts::fork_empty, "");
    return copy;
}

} // namespace

std::chrono::milliseconds session_lock_wait(std::optional<std::string_view> variable) {
    uint64_t millis = 0;
    if (!variable) return k_file_lock_wait;
    const auto parsed = std::from_chars(variable->data(), variable->data() + variable->size(), millis);
    if (parsed.ec != std::errc() || parsed.ptr != variable->data() + variable->size()) return k_file_lock_wait;
    return std::min(std::chrono::milliseconds(millis), k_file_lock_wait);
}

std::string current_session_id() {
    {
        std::lock_guard lock(g_current_id_mutex);
        if (g_current_id && !g_current_id->empty()) return *g_current_id;
    }
    // Looked at outside the lock: an id whose rollout another process has
    // (its clock gave the same reading) is passed over before any record
    // names it. Its first append checks again, under the store lock.
    std::string id = new_session_id();
    for (int attempt = 1; attempt < k_id_attempts && path_exists(rollout_path(id)); ++attempt) id = new_session_id();
    std::lock_guard lock(g_current_id_mutex);
    if (!g_current_id || g_current_id->empty()) {
        g_current_id = id;
        g_unclaimed.insert(id);
    }
    return *g_current_id;
}

std::optional<std::string> set_current_session_id(std::string session_id) {
    std::lock_guard lock(g_current_id_mutex);
    std::optional<std::string> previous = std::move(g_current_id);
    g_current_id = std::move(session_id);
    return previous;
}

std::string new_session(std::optional<std::string> parent_session_id) {
    const std::string id = announce_session(parent_session_id);
    std::lock_guard lock(g_current_id_mutex);
    g_current_id = id;
    return id;
}

std::string create_session(std::optional<std::string> parent_session_id) { return announce_session(parent_session_id); }

Json read_session_index() { return index_of(read_file(session_index_path(), {.max_bytes = k_session_file_byte_limit})); }

void update_session_index(std::string_view session_id, std::optional<std::string> first_prompt,
                          std::optional<std::string> parent_session_id, std::optional<std::string> forked_from_turn_id,
                          uint64_t turns_to_add) {
    // Refused before the lock file is touched.
    if (!is_plain_session_id(session_id)) return;
    std::lock_guard lock(g_store_mutex);
    Result<FileLock> store = lock_store_finished();
    if (!store) return report_record_failure(RecordFile::SessionIndex, session_index_path(), store.error());
    (void)update_index_locked({.session_id = session_id,
                               .first_prompt = view_of(first_prompt),
                               .parent_session_id = view_of(parent_session_id),
                               .forked_from_turn_id = view_of(forked_from_turn_id),
                               .turns_to_add = turns_to_add},
                              false);
}

std::optional<std::string> session_parent_id(std::string_view session_id) {
    std::lock_guard lock(g_store_mutex);
    IndexCopy& copy = index_copy();
    const Result<std::string>& content = index_content(session_index_path());
    if (copy.updated_parent && copy.updated_parent->first == session_id) {
        return copy.updated_parent->second.parent_session_id;
    }
    if (content) {
        if (std::optional<IndexedParent> indexed = copy.reader.parent_of(*content, session_id)) {
            return indexed->parent_session_id;
        }
    }
    const Json index = index_of(content);
    const Json* sessions = find_member(index, "sessions");
    if (!sessions || !sessions->is_array()) return std::nullopt;
    for (const Json& entry : *sessions) {
        const Json* id = find_member(entry, "id");
        if (!id || !id->is_string() || id->get_ref<const std::string&>() != session_id) continue;
        std::string parent = text_or(entry, "parent_session_id");
        if (parent.empty()) return std::nullopt;
        return parent;
    }
    return std::nullopt;
}

Json session_list() {
    std::optional<Json> index;
    {
        std::lock_guard lock(g_store_mutex);
        finish_pending_for_list();
        index = usable_index(read_file(session_index_path(), {.max_bytes = k_session_file_byte_limit}));
        if (!index) index = rebuilt_index();
    }
    return session_list_of(index ? *index : default_index(), current_session_id());
}

void append_session_list(std::string& out) {
    const std::string active = current_session_id();
    std::lock_guard lock(g_store_mutex);
    finish_pending_for_list();
    const Result<std::string>& content = index_content(session_index_path());
    const size_t mark = out.size();
    out.append("{\"active_session_id\":");
    out.append(to_compact(Json(active)));
    out.append(",\"schema\":");
    out.append(to_compact(Json(k_index_schema)));
    out.append(",\"sessions\":");
    if (content && index_copy().reader.append_sessions(*content, out)) {
        out.push_back('}');
        return;
    }
    out.resize(mark);
    std::optional<Json> index = usable_index(content);
    if (!index) index = rebuilt_index();
    out.append(to_compact(session_list_of(index ? *index : default_index(), active)));
}

std::string append_rollout(std::string_view session_id, std::string_view turn_id, const MessageList& messages,
                           size_t turn_start) {
    const std::string made(session_id);
    if (session_id.empty() || messages.empty() || !is_plain_session_id(session_id)) return made;
    const RedactionSecrets secrets = redaction_secrets_from_environment();

    std::optional<std::string> first_prompt;
    const auto first_user = std::find_if(messages.begin(), messages.end(),
                                         [](const Json& message) { return text_or(message, "role") == "user"; });
    if (first_user != messages.end()) first_prompt = user_prompt_of(*first_user);

    std::lock_guard lock(g_store_mutex);
    const Result<FileLock> store = lock_store_finished();
    if (!store) {
        report_record_failure(RecordFile::Rollout, rollout_path(made), store.error());
        return made;
    }
    const bool unclaimed = is_unclaimed(made);
    std::string id = made;
    for (int attempt = 0; attempt < k_id_attempts; ++attempt, id = new_session_id()) {
        const std::string path = rollout_path(id);
        const bool exists = path_exists(path);
        // Another session's rollout: this one was never written.
        if (unclaimed && exists) continue;
        uint64_t seq = 0;
        if (exists) {
            Result<uint64_t> last = last_rollout_seq(path);
            if (!last) {
                report_record_failure(RecordFile::Rollout, path, last.error());
                return made;
            }
            seq = *last;
        }
        // A new rollout takes the whole list, so it always begins with the
        // system message of its first stored turn.
        const size_t first = exists ? std::min(turn_start, messages.size()) : 0;
        const std::string lines = rollout_lines_of(id, turn_id, messages, first, turn_start, seq, secrets);
        if (lines.empty()) return made;
        Result<PendingLine> pending = add_pending({.session_id = id});
        if (!pending) {
            report_record_failure(RecordFile::Rollout, path, pending.error());
            return made;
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
        if (!stored || !*stored) {
            take_pending_away(*pending, TurnCounted::No);
            if (stored && unclaimed) continue;
            report_record_failure(RecordFile::Rollout, path,
                                  stored ? failure("write: " + path + ": ", system_error(EEXIST).text) : stored.error());
            return made;
        }
        const IndexWrite indexed = update_index_locked(
            {.session_id = id, .first_prompt = view_of(first_prompt), .turns_to_add = 1}, unclaimed && !exists);
        if (indexed.outcome == IndexOutcome::Taken) {
            ::unlink(path.c_str());
            take_pending_away(*pending, TurnCounted::No);
            continue;
        }
        // A failed update leaves the mark: the session is listed, and its
        // entry counts the turn, once the index can be written.
        if (indexed.outcome == IndexOutcome::Written) {
            take_pending_away(*pending, TurnCounted::Yes);
        } else {
            mark_uncounted_turn(id, indexed);
        }
        claim(made, id);
        return id;
    }
    report_record_failure(RecordFile::Rollout, rollout_path(made), make_error("session: no free session id"));
    return made;
}

Result<MessageList> load_session_messages(std::string_view session_id) {
    MessageList messages;
    if (Result<void> read = read_session_messages(session_id, [&](Json message) { messages.push_back(std::move(message)); });
        !read) {
        return read.error();
    }
    if (messages.empty()) return failure(texts::empty_session, "");
    return messages;
}

Result<MessageList> load_session_history(std::string_view session_id) {
    HistoryTail history;
    if (Result<void> read = read_session_messages(session_id, [&](Json message) { history.push(std::move(message)); });
        !read) {
        return read.error();
    }
    if (history.count() == 0) return failure(texts::empty_session, "");
    return history.take();
}

Result<std::string> fork_session(std::string_view source_session_id, std::optional<std::string> until_turn_id) {
    if (!is_plain_session_id(source_session_id)) return failure(texts::read_failed, texts::refused_id_reason);
    const std::string source = rollout_path(source_session_id);
    if (Result<RegularFile> readable = open_regular_file(source); !readable) {
        return failure(texts::read_failed, "read: " + source + ": " + readable.error().text);
    }
    if (Result<void> made = create_folder(sessions_folder()); !made) {
        return failure(texts::make_folder_failed, made.error().text);
    }
    std::string fork_id = new_session_id();
    Result<ForkCopy> copy = copy_for_fork(source, until_turn_id, fork_id);
    if (!copy) return copy.error();

    std::lock_guard lock(g_store_mutex);
    // The fork is stored whole under the lock or not at all: without it
    // nothing would mark the fork for listing.
    const Result<FileLock> store = lock_store_finished();
    if (!store) return failure(texts::write_fork_failed, store.error().text);
    const std::string parent(source_session_id);
    for (int attempt = 0; attempt < k_id_attempts; ++attempt) {
        if (attempt > 0) {
            // The id is another session's, and the copy names it in every line.
            fork_id = new_session_id();
            copy = copy_for_fork(source, until_turn_id, fork_id);
            if (!copy) return copy.error();
        }
        const std::string path = rollout_path(fork_id);
        if (path_exists(path)) continue;
        Result<PendingLine> pending = add_pending(
            {.session_id = fork_id, .kind = PendingKind::Fork, .parent_session_id = parent, .forked_from_turn_id = until_turn_id});
        if (!pending) return failure(texts::write_fork_failed, pending.error().text);
        Result<bool> published = copy->file.publish(path, Flush::ToDisk);
        if (!published || !*published) {
            take_pending_away(*pending, TurnCounted::No);
            if (!published) return failure(texts::write_fork_failed, published.error().text);
            continue;
        }
        const IndexOutcome outcome = update_index_locked({.session_id = fork_id,
                                                          .first_prompt = view_of(copy->first_prompt),
                                                          .parent_session_id = parent,
                                                          .forked_from_turn_id = view_of(until_turn_id)},
                                                         true)
                                         .outcome;
        if (outcome == IndexOutcome::Taken) {
            ::unlink(path.c_str());
            take_pending_away(*pending, TurnCounted::No);
            continue;
        }
        // A failed update was told and leaves the mark: the fork is listed
        // once the index can be written.
        if (outcome == IndexOutcome::Written) take_pending_away(*pending, TurnCounted::No);
        return fork_id;
    }
    return failure(texts::write_fork_failed, "session: no free session id");
}

} // namespace kelo
