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

// What the general way prints for an update, and whether the entry was there.
struct TreeUpdate {
    std::string printed;
    bool existed = false;
    bool set_aside = false;
};

TreeUpdate tree_updated_index(const Result<std::string>& content, const SessionIndexUpdate& update) {
    IndexForUpdate index = index_for_update(content);
    // The updated session is left to the update itself, which counts it anew.
    if (index.rebuild) index.value["sessions"] = rebuilt_sessions(update.session_id);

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
    if (entry) {
        (*entry)["updated_at"] = update.date;
        const Json* turns = find_member(*entry, "turns");
        (*entry)["turns"] = turns && is_unsigned_integer(*turns) ? saturating_add(turns->get<uint64_t>(), update.turns_to_add)
                                                                 : update.turns_to_add;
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
    return {to_pretty(index.value), existed, index.set_aside};
}

enum class IndexOutcome {
    Written,
    // Told to the record sink.
    Failed,
    // A new session's id has an entry already: another session's.
    Taken,
};

// The caller holds g_store_mutex and lock_store's lock. `new_id`: the entry
// must not be there yet, else nothing is written.
IndexOutcome update_index_locked(const EntryUpdate& entry, bool new_id) {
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
        return IndexOutcome::Failed;
    }
    // An index in the store's own print changes in place, in the copy; any
    // other goes the general way and is read afresh next time.
    std::optional<UpdatedEntry> in_place;
    if (content) in_place = copy.reader.update(*content, update);
    std::optional<TreeUpdate> tree;
    if (!in_place) tree = tree_updated_index(content, update);
    copy.forget();
    if (new_id && (in_place ? in_place->existed : tree->existed)) return IndexOutcome::Taken;
    if (tree && tree->set_aside) {
        if (Result<void> aside = set_aside_bad_index(path); !aside) {
            report_record_failure(RecordFile::SessionIndex, path, aside.error());
            return IndexOutcome::Failed;
        }
    }
    FileIdentity written;
    FileHold hold;
    const Result<void> saved =
        write_file_atomic(path, in_place ? *content : tree->printed, {.written_identity = &written, .written_hold = &hold});
    if (!saved) {
        report_record_failure(RecordFile::SessionIndex, path, saved.error());
        return IndexOutcome::Failed;
    }
    if (in_place) {
        copy.identity = written;
        copy.hold = std::move(hold);
        copy.updated_parent.emplace(std::string(entry.session_id), IndexedParent{std::move(in_place->parent_session_id)});
    }
    return IndexOutcome::Written;
}

// Whether the index has an entry for the id. The caller holds g_store_mutex.
bool indexed(std::string_view session_id) {
    const Result<std::string>& content = index_content(session_index_path());
    if (!content) return false;
    if (std::optional<bool> found = index_copy().reader.has_entry(*content, session_id)) return *found;
    Result<Json> index = parse_json(*content);
    const Json* sessions = index && index->is_object() ? find_member(*index, "sessions") : nullptr;
    if (!sessions || !sessions->is_array()) return false;
    return std::any_of(sessions->begin(), sessions->end(), [&](const Json& entry) {
        const Json* id = find_member(entry, "id");
        return id && id->is_string() && id->get_ref<const std::string&>() == session_id;
    });
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Indexes what the pending mark names and takes away the lines whose entry
// is written (or that name nothing to list). The caller holds g_store_mutex
// and the store lock.
void finish_pending_locked() {
    if (!pending_exists()) return;
    const std::vector<PendingSession> pending = read_pending();
    std::vector<PendingSession> left;
    for (const PendingSession& session : pending) {
        if (indexed(session.session_id)) continue;
        const std::optional<RolloutFacts> facts = rollout_facts(session.session_id);
        // A turn whose rollout never got its lines left nothing to list.
        if (!facts && session.kind != PendingKind::New) continue;
        const std::string date = facts ? facts->date : date_text();
        const IndexOutcome outcome = update_index_locked(
            {
                .session_id = session.session_id,
                .first_prompt = facts ? view_of(facts->first_prompt) : std::nullopt,
                .parent_session_id = view_of(session.parent_session_id),
                .forked_from_turn_id = view_of(session.forked_from_turn_id),
                // A fork's copied turns are not its own.
                .turns_to_add = session.kind == PendingKind::Fork || !facts ? 0 : facts->turns,
                .date = date,
            },
            false);
        if (outcome != IndexOutcome::Written) left.push_back(session);
    }
    if (left.size() != pending.size() || pending.empty()) keep_pending(left);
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

// An index that is missing while rollouts are there, or whose content is
// no index, is made again from the rollouts (a damaged file is kept aside
// first); one that cannot be read is left alone. True when a new index was
// written. The caller holds g_store_mutex.
bool rebuild_index() {
    // A list in a fresh data folder makes no folder.
    if (!is_directory(sessions_folder())) return false;
    Result<FileLock> store = lock_store();
    if (!store) return false;
    finish_pending_locked();
    const std::string path = session_index_path();
    const Result<std::string>& content = index_content(path);
    if (unreadable(content, path)) return false;
    IndexForUpdate index = index_for_update(content);
    if (!index.rebuild) return false;
    Json sessions = rebuilt_sessions("");
    if (sessions.empty() && !index.set_aside) return false;
    if (index.set_aside && !set_aside_bad_index(path)) return false;
    index.value["sessions"] = std::move(sessions);
    index_copy().forget();
    return write_file_atomic(path, to_pretty(index.value)).ok();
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
                    update_index_locked({.session_id = id, .parent_session_id = view_of(parent_session_id)}, true);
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
        const std::string path = session_index_path();
        Result<std::string> content = read_file(path, {.max_bytes = k_session_file_byte_limit});
        index = usable_index(content);
        if (!index && !unreadable(content, path) && rebuild_index()) {
            index = usable_index(read_file(path, {.max_bytes = k_session_file_byte_limit}));
        }
    }
    return session_list_of(index ? *index : default_index(), current_session_id());
}

void append_session_list(std::string& out) {
    const std::string active = current_session_id();
    std::lock_guard lock(g_store_mutex);
    finish_pending_for_list();
    const std::string path = session_index_path();
    const Result<std::string>* content = &index_content(path);
    // A missing index is made again from the rollouts, if there are any.
    if (!*content && nothing_at(path) && rebuild_index()) content = &index_content(path);
    const size_t mark = out.size();
    out.append("{\"active_session_id\":");
    out.append(to_compact(Json(active)));
    out.append(",\"schema\":");
    out.append(to_compact(Json(k_index_schema)));
    out.append(",\"sessions\":");
    if (*content && index_copy().reader.append_sessions(**content, out)) {
        out.push_back('}');
        return;
    }
    out.resize(mark);
    std::optional<Json> index = usable_index(*content);
    if (!index && *content && rebuild_index()) index = usable_index(index_content(path));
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
        Result<bool> stored = Result<bool>(true);
        if (exists) {
            if (Result<void> appended = append_line(path, lines); !appended) stored = appended.error();
        } else {
            stored = write_file_exclusive(path, lines + "\n", 0644, Flush::ToSystem);
        }
        if (!stored || !*stored) {
            remove_pending(*pending);
            if (stored && unclaimed) continue;
            report_record_failure(RecordFile::Rollout, path,
                                  stored ? failure("write: " + path + ": ", system_error(EEXIST).text) : stored.error());
            return made;
        }
        const IndexOutcome outcome = update_index_locked(
            {.session_id = id, .first_prompt = view_of(first_prompt), .turns_to_add = 1}, unclaimed && !exists);
        if (outcome == IndexOutcome::Taken) {
            ::unlink(path.c_str());
            remove_pending(*pending);
            continue;
        }
        // A failed update leaves the mark: the session is listed once the
        // index can be written.
        if (outcome == IndexOutcome::Written) remove_pending(*pending);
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
        Result<bool> published = copy->file.publish(path, Flush::ToSystem);
        if (!published || !*published) {
            remove_pending(*pending);
            if (!published) return failure(texts::write_fork_failed, published.error().text);
            continue;
        }
        const IndexOutcome outcome = update_index_locked({.session_id = fork_id,
                                                          .first_prompt = view_of(copy->first_prompt),
                                                          .parent_session_id = parent,
                                                          .forked_from_turn_id = view_of(until_turn_id)},
                                                         true);
        if (outcome == IndexOutcome::Taken) {
            ::unlink(path.c_str());
            remove_pending(*pending);
            continue;
        }
        // A failed update was told and leaves the mark: the fork is listed
        // once the index can be written.
        if (outcome == IndexOutcome::Written) remove_pending(*pending);
        return fork_id;
    }
    return failure(texts::write_fork_failed, "session: no free session id");
}

} // namespace kelo
