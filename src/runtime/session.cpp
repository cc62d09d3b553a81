#include "runtime/session.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>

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
#include "runtime/session_recovery.h"
#include "runtime/session_texts.h"

namespace kelo {

namespace {

namespace texts = session_texts;

constexpr std::string_view k_index_schema = "kelo.sessions.index.v1";
constexpr std::string_view k_rollout_schema = "kelo.rollout.message.v1";
constexpr std::string_view k_session_id_prefix = "session-";
constexpr size_t k_first_prompt_limit = 120;

// Lock order: the caller's Conv, then the current id; the current id is
// never held across a file operation.
std::mutex g_current_id_mutex;
std::optional<std::string> g_current_id;

// Serialises index read-modify-writes and rollout appends within the
// process: each append numbers its lines from the file's line count, and
// each index update rewrites the whole file. Across processes the same
// work is done under the index's file lock (lock_store).
std::mutex g_store_mutex;

Error failure(std::string_view prefix, std::string_view detail) {
    std::string text(prefix);
    text.append(detail);
    return make_error(std::move(text));
}

std::string sessions_folder() { return data_file("sessions"); }

Json default_index() { return Json{{"schema", k_index_schema}, {"sessions", Json::array()}}; }

// A line that does not parse (a writer killed in the middle of it, most
// often the last) is passed over wherever it stands; only a file in which no
// line parses counts as damaged.
class RolloutDamage {
public:
    // False for a line to pass over.
    bool readable(const Result<Json>& record) {
        if (record) {
            m_parsed = true;
            return true;
        }
        if (!m_first) m_first = record.error();
        return false;
    }
    // The first reader error when lines were there and none parsed.
    std::optional<Error> whole_file() const { return m_parsed ? std::nullopt : m_first; }

private:
    bool m_parsed = false;
    std::optional<Error> m_first;
};

bool is_unsigned_integer(const Json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

struct IndexForUpdate {
    Json value;
    // The file exists but cannot serve as an index; it is kept aside before
    // the rewrite so that one bad read does not wipe the session list.
    bool set_aside = false;
    // No session list was read: it is made again from the rollouts.
    bool rebuild = false;
};

IndexForUpdate index_for_update(const std::string& path, const Result<std::string>& content) {
    if (!content) return {default_index(), path_exists(path), true};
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

bool set_aside_bad_index(const std::string& path) {
    std::error_code error;
    std::filesystem::rename(path, path + ".bad-" + nanos_text(now_unix_nanos()), error);
    return !error;
}

// The general way, for an index the fast reader declines: the whole tree
// is read, changed and printed. None when the update is lost.
std::optional<std::string> tree_updated_index(const std::string& path, const Result<std::string>& content,
                                              const SessionIndexUpdate& update) {
    IndexForUpdate index = index_for_update(path, content);
    if (index.set_aside && !set_aside_bad_index(path)) return std::nullopt;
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
    if (entry) {
        (*entry)["updated_at"] = update.date;
        const Json* turns = find_member(*entry, "turns");
        (*entry)["turns"] = turns && is_unsigned_integer(*turns)
                                ? saturating_add(turns->get<uint64_t>(), update.turns_to_add)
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
    return to_pretty(index.value);
}

// Room past the end of the index text beside the fast reader's padding: a
// good many updates in place before the text must move.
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
    copy.updated_parent.reset();
    copy.identity.reset();
    copy.hold = FileHold();
    Result<HeldFile> held = read_file_held(path, {.max_bytes = k_session_file_byte_limit, .spare_capacity = k_session_index_padding + k_index_growth_room});
    if (!held) {
        copy.content = held.error();
        return copy.content;
    }
    copy.identity = held->identity;
    copy.hold = std::move(held->hold);
    copy.content = std::move(held->content);
    return copy.content;
}

// Every process's index updates and rollout appends take this lock: each
// rewrites the index from what it read, and each numbers its lines from
// the rollout's line count. An error when the folder or the lock cannot be
// had; the record is then lost, as a failed write would lose it.
Result<FileLock> lock_store() {
    if (Result<void> made = create_folder(sessions_folder()); !made) return made.error();
    return FileLock::acquire(session_index_path());
}

// The caller holds g_store_mutex and lock_store's lock.
void update_index_locked(std::string_view session_id, const std::optional<std::string>& first_prompt,
                         const std::optional<std::string>& parent_session_id,
                         const std::optional<std::string>& forked_from_turn_id, uint64_t turns_to_add,
                         const std::optional<std::string>& at = std::nullopt) {
    if (!is_plain_session_id(session_id)) return;
    const std::string path = session_index_path();
    const std::string date = at ? *at : date_text();
    const SessionIndexUpdate update{
        .session_id = session_id,
        .first_prompt = first_prompt,
        .parent_session_id = parent_session_id,
        .forked_from_turn_id = forked_from_turn_id,
        .turns_to_add = turns_to_add,
        .date = date,
    };
    IndexCopy& copy = index_copy();
    Result<std::string>& content = index_content(path);
    // An index in the store's own print changes in place, in the copy;
    // any other goes the general way and is read afresh next time.
    std::optional<IndexedParent> parent;
    if (content) parent = copy.reader.update(*content, update);
    std::optional<std::string> printed;
    if (!parent) printed = tree_updated_index(path, content, update);
    copy.identity.reset();
    copy.hold = FileHold();
    copy.updated_parent.reset();
    if (!parent && !printed) return;
    // Record writing is silent: a lost update must not stop the turn.
    FileIdentity written;
    FileHold hold;
    const Result<void> saved = write_file_atomic(path, parent ? *content : *printed,
                                                 {.written_identity = &written, .written_hold = &hold});
    if (!saved) report_record_failure(RecordFile::SessionIndex, path, saved.error());
    if (saved && parent) {
        copy.identity = written;
        copy.hold = std::move(hold);
        copy.updated_parent.emplace(std::string(session_id), std::move(*parent));
    }
}

// Names the session whose rollout is being written while its index entry is
// not yet: a process killed between the two leaves it, and the next holder
// of the store lock indexes that session from its rollout.
std::string pending_path() { return data_file("sessions/index.pending"); }

struct PendingSession {
    std::string session_id;
    std::optional<std::string> parent_session_id;
    std::optional<std::string> forked_from_turn_id;
};

// The caller holds g_store_mutex and lock_store's lock.
void mark_pending(const PendingSession& pending) {
    Json mark{{"session_id", pending.session_id}};
    if (pending.parent_session_id) mark["parent_session_id"] = *pending.parent_session_id;
    if (pending.forked_from_turn_id) mark["forked_from_turn_id"] = *pending.forked_from_turn_id;
    // Only a killed writer needs it found again: the system's copy will do,
    // and a flush would lengthen every turn under the store lock.
    (void)write_new_file(pending_path(), to_compact(mark), 0600, Flush::ToSystem);
}

void clear_pending() { (void)std::remove(pending_path().c_str()); }

std::optional<PendingSession> pending_of(const std::string& text) {
    Result<Json> mark = parse_json(text);
    if (!mark || !mark->is_object()) return std::nullopt;
    const Json* id = find_member(*mark, "session_id");
    if (!id || !id->is_string() || !is_plain_session_id(id->get_ref<const std::string&>())) return std::nullopt;
    PendingSession pending{id->get<std::string>()};
    if (const Json* parent = find_member(*mark, "parent_session_id"); parent && parent->is_string()) {
        pending.parent_session_id = parent->get<std::string>();
    }
    if (const Json* turn = find_member(*mark, "forked_from_turn_id"); turn && turn->is_string()) {
        pending.forked_from_turn_id = turn->get<std::string>();
    }
    return pending;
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

// Finishes what a killed writer left: the session it was writing gets its
// entry from its rollout. The caller holds g_store_mutex and the store lock.
void finish_pending_locked() {
    const std::string mark = pending_path();
    if (!path_exists(mark)) return;
    const Result<std::string> text = read_file(mark);
    const std::optional<PendingSession> pending = text ? pending_of(*text) : std::nullopt;
    if (pending && !indexed(pending->session_id)) {
        if (const std::optional<RolloutFacts> facts = rollout_facts(pending->session_id)) {
            // A fork's copied turns are not its own.
            const uint64_t turns = pending->forked_from_turn_id || pending->parent_session_id ? 0 : facts->turns;
            update_index_locked(pending->session_id, facts->first_prompt, pending->parent_session_id,
                                pending->forked_from_turn_id, turns, facts->date);
        }
    }
    clear_pending();
}

// The store lock with what a killed writer left finished.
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

// Before a list, which takes no lock otherwise: what a killed writer left.
// The caller holds g_store_mutex.
void finish_pending_for_list() {
    if (!path_exists(pending_path())) return;
    if (Result<FileLock> store = lock_store()) finish_pending_locked();
}

// An index that is missing or cannot be read as one, while rollouts are
// there, is made again from them (a damaged file is kept aside first). True
// when a new index was written. The caller holds g_store_mutex.
bool rebuild_index() {
    // A list in a fresh data folder makes no folder.
    if (!is_directory(sessions_folder())) return false;
    Result<FileLock> store = lock_store();
    if (!store) return false;
    finish_pending_locked();
    const std::string path = session_index_path();
    const Result<std::string>& content = index_content(path);
    IndexForUpdate index = index_for_update(path, content);
    if (!index.rebuild) return false;
    Json sessions = rebuilt_sessions("");
    if (sessions.empty() && !index.set_aside) return false;
    if (index.set_aside && !set_aside_bad_index(path)) return false;
    index.value["sessions"] = std::move(sessions);
    IndexCopy& copy = index_copy();
    copy.identity.reset();
    copy.hold = FileHold();
    copy.updated_parent.reset();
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

// The index entry of a new session, then its session-start hook line.
void announce_session(const std::string& id, std::optional<std::string> parent_session_id) {
    {
        std::lock_guard lock(g_store_mutex);
        if (Result<FileLock> store = lock_store_finished()) {
            update_index_locked(id, std::nullopt, parent_session_id, std::nullopt, 0);
        } else {
            report_record_failure(RecordFile::SessionIndex, session_index_path(), store.error());
        }
    }
    hook_session_start(id);
}

} // namespace

bool is_plain_session_id(std::string_view session_id) {
    if (session_id.empty()) return false;
    for (char c : session_id) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    }
    return session_id.find_first_not_of('.') != std::string_view::npos;
}

std::string rollout_path(std::string_view session_id) {
    std::string name = "sessions/";
    name.append(session_id);
    name.append(".jsonl");
    return data_file(name);
}

std::string session_index_path() { return data_file("sessions/index.json"); }

std::string current_session_id() {
    std::lock_guard lock(g_current_id_mutex);
    if (!g_current_id || g_current_id->empty()) g_current_id = clock_id(k_session_id_prefix);
    return *g_current_id;
}

std::optional<std::string> set_current_session_id(std::string session_id) {
    std::lock_guard lock(g_current_id_mutex);
    std::optional<std::string> previous = std::move(g_current_id);
    g_current_id = std::move(session_id);
    return previous;
}

std::string new_session(std::optional<std::string> parent_session_id) {
    const std::string id = clock_id(k_session_id_prefix);
    {
        std::lock_guard lock(g_current_id_mutex);
        g_current_id = id;
    }
    announce_session(id, std::move(parent_session_id));
    return id;
}

std::string create_session(std::optional<std::string> parent_session_id) {
    const std::string id = clock_id(k_session_id_prefix);
    announce_session(id, std::move(parent_session_id));
    return id;
}

Json read_session_index() { return index_of(read_file(session_index_path(), {.max_bytes = k_session_file_byte_limit})); }

void update_session_index(std::string_view session_id, std::optional<std::string> first_prompt,
                          std::optional<std::string> parent_session_id, std::optional<std::string> forked_from_turn_id,
                          uint64_t turns_to_add) {
    // Refused before the lock file is touched.
    if (!is_plain_session_id(session_id)) return;
    std::lock_guard lock(g_store_mutex);
    if (Result<FileLock> store = lock_store_finished()) {
        update_index_locked(session_id, first_prompt, parent_session_id, forked_from_turn_id, turns_to_add);
    }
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
        if (!index && rebuild_index()) index = usable_index(read_file(session_index_path(), {.max_bytes = k_session_file_byte_limit}));
    }
    return session_list_of(index ? *index : default_index(), current_session_id());
}

void append_session_list(std::string& out) {
    const std::string active = current_session_id();
    std::lock_guard lock(g_store_mutex);
    finish_pending_for_list();
    const Result<std::string>* content = &index_content(session_index_path());
    // A missing index is made again from the rollouts, if there are any.
    const bool rebuilt = !*content && rebuild_index();
    if (rebuilt) content = &index_content(session_index_path());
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
    if (!index && *content && rebuild_index()) index = usable_index(index_content(session_index_path()));
    out.append(to_compact(session_list_of(index ? *index : default_index(), active)));
}

void index_unlisted_rollouts() {
    std::lock_guard lock(g_store_mutex);
    if (!is_directory(sessions_folder())) return;
    // Looked at without the lock first: most starts find nothing to add.
    const auto unlisted = [] {
        std::vector<std::string> missing;
        const Result<std::string>& content = index_content(session_index_path());
        std::optional<std::vector<std::string>> ids;
        if (content) ids = index_copy().reader.entry_ids(*content);
        // An index the reader declines is left to the general way's rebuild.
        if (!ids) return missing;
        std::sort(ids->begin(), ids->end());
        for (std::string& id : rollout_ids()) {
            if (!std::binary_search(ids->begin(), ids->end(), id)) missing.push_back(std::move(id));
        }
        return missing;
    };
    if (unlisted().empty()) return;
    Result<FileLock> store = lock_store_finished();
    if (!store) return;
    for (const std::string& id : unlisted()) {
        if (const std::optional<RolloutFacts> facts = rollout_facts(id)) {
            update_index_locked(id, facts->first_prompt, std::nullopt, std::nullopt, facts->turns, facts->date);
        }
    }
}

void append_rollout(std::string_view session_id, std::string_view turn_id, const MessageList& messages,
                    size_t turn_start) {
    if (session_id.empty() || messages.empty() || !is_plain_session_id(session_id)) return;
    const RedactionSecrets secrets = redaction_secrets_from_environment();

    std::optional<std::string> first_prompt;
    const auto first_user = std::find_if(messages.begin(), messages.end(),
                                         [](const Json& message) { return text_or(message, "role") == "user"; });
    if (first_user != messages.end()) {
        const Json* content = find_member(*first_user, "content");
        if (content && content->is_string()) first_prompt = summarize_first_prompt(content->get_ref<const std::string&>());
    }

    std::lock_guard lock(g_store_mutex);
    const std::string path = rollout_path(session_id);
    const Result<FileLock> store = lock_store_finished();
    if (!store) return report_record_failure(RecordFile::Rollout, path, store.error());
    const bool exists = path_exists(path);
    // A new rollout takes the whole list, so it always begins with the
    // system message of its first stored turn.
    const size_t first = exists ? std::min(turn_start, messages.size()) : 0;
    uint64_t seq = 0;
    if (exists) {
        if (Result<std::string> content = read_file(path, {.max_bytes = k_session_file_byte_limit})) seq = rollout_lines(*content).size();
    }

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
    if (lines.empty()) return;
    mark_pending({std::string(session_id)});
    // One write for the whole turn, so another process appending to the same
    // rollout cannot land between its lines.
    if (Result<void> appended = append_line(path, lines); !appended) {
        clear_pending();
        return report_record_failure(RecordFile::Rollout, path, appended.error());
    }
    update_index_locked(session_id, first_prompt, std::nullopt, std::nullopt, 1);
    clear_pending();
}

Result<MessageList> load_session_messages(std::string_view session_id) {
    if (!is_plain_session_id(session_id)) return failure(texts::read_failed, texts::refused_id_reason);
    Result<std::string> content = read_file(rollout_path(session_id), {.max_bytes = k_session_file_byte_limit});
    if (!content) return failure(texts::read_failed, content.error().text);
    MessageList messages;
    RolloutDamage damage;
    for (std::string_view line : rollout_lines(*content)) {
        Result<Json> record = parse_json(line);
        if (!damage.readable(record)) continue;
        if (const Json* message = find_member(*record, "message")) messages.push_back(*message);
    }
    if (std::optional<Error> unreadable = damage.whole_file()) return failure(texts::corrupt_rollout, unreadable->text);
    if (messages.empty()) return failure(texts::empty_session, "");
    return messages;
}

Result<std::string> fork_session(std::string_view source_session_id, std::optional<std::string> until_turn_id) {
    if (!is_plain_session_id(source_session_id)) return failure(texts::read_failed, texts::refused_id_reason);
    Result<std::string> content = read_file(rollout_path(source_session_id), {.max_bytes = k_session_file_byte_limit});
    if (!content) return failure(texts::read_failed, content.error().text);

    const std::string fork_id = clock_id(k_session_id_prefix);
    if (Result<void> made = create_folder(sessions_folder()); !made) {
        return failure(texts::make_folder_failed, made.error().text);
    }

    std::vector<std::string> lines;
    std::optional<std::string> first_prompt;
    bool reached = false;
    RolloutDamage damage;
    for (std::string_view text : rollout_lines(*content)) {
        Result<Json> parsed = parse_json(text);
        if (!damage.readable(parsed)) continue;
        Json record = std::move(parsed).value();
        const Json* turn = find_member(record, "turn_id");
        const std::optional<std::string> turn_id =
            turn && turn->is_string() ? std::optional(turn->get<std::string>()) : std::nullopt;
        // Past the until turn, any line without its turn id ends the copy,
        // a line that is no record included.
        if (reached && turn_id != until_turn_id) break;
        // A line that is no record carries no message and is not copied.
        if (!record.is_object()) continue;
        record["session_id"] = fork_id;
        record["seq"] = lines.size() + 1;
        if (!first_prompt) {
            const Json* message = find_member(record, "message");
            const Json* content_value = message ? find_member(*message, "content") : nullptr;
            if (message && text_or(*message, "role") == "user" && content_value && content_value->is_string()) {
                first_prompt = summarize_first_prompt(content_value->get_ref<const std::string&>());
            }
        }
        lines.push_back(to_compact(record));
        if (until_turn_id && turn_id == until_turn_id) reached = true;
    }
    if (std::optional<Error> unreadable = damage.whole_file()) return failure(texts::corrupt_rollout, unreadable->text);
    if (lines.empty()) return failure(texts::fork_empty, "");

    std::lock_guard lock(g_store_mutex);
    const Result<FileLock> store = lock_store_finished();
    if (store) mark_pending({fork_id, std::string(source_session_id), until_turn_id});
    if (Result<void> written = write_file_atomic(rollout_path(fork_id), join(lines, "\n") + "\n"); !written) {
        if (store) clear_pending();
        return failure(texts::write_fork_failed, written.error().text);
    }
    if (store) {
        update_index_locked(fork_id, first_prompt, std::string(source_session_id), until_turn_id, 0);
        clear_pending();
    }
    return fork_id;
}

std::string summarize_first_prompt(std::string_view text) {
    const std::string one_line = replace_all(trim(text), "\n", " ");
    return clip_chars(one_line, k_first_prompt_limit, "...");
}

} // namespace kelo
