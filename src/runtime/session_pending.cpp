/*
 * Stores the pending mark, a text file with one JSON object a line, each naming a session whose
 * index entry may still be missing or short of turns. A writer adds its line before the index is
 * settled and takes it away afterwards; the next holder of the store lock reads what is left,
 * works out the counts and writes back the lines it could not settle. Nothing here takes a lock,
 * so each read followed by a rewrite relies on the caller holding it, or a line appended in
 * between would be lost.
 */
#include "runtime/session_pending.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/paths.h"
#include "runtime/rollout_format.h"

namespace kelo {

namespace {

std::string line_of(const PendingSession& session) {
    Json mark{{"session_id", session.session_id}};
    if (session.parent_session_id) mark["parent_session_id"] = *session.parent_session_id;
    if (session.forked_from_turn_id) mark["forked_from_turn_id"] = *session.forked_from_turn_id;
    if (session.turns) mark["turns"] = *session.turns;
    if (session.add_turns) mark["add_turns"] = *session.add_turns;
    // An append's line is the mark's older one-line form, which had no kind.
    if (session.kind == PendingKind::New) mark["kind"] = "new";
    if (session.kind == PendingKind::Fork) mark["kind"] = "fork";
    return to_compact(mark);
}

// The reverse of `line_of`. A line without a plain session id gives none, while an optional member
// of the wrong type, such as a negative `turns`, is read as absent and the rest of the line still
// counts.
std::optional<PendingSession> session_of(std::string_view line) {
    Result<Json> mark = parse_json(line);
    if (!mark || !mark->is_object()) return std::nullopt;
    const Json* id = find_member(*mark, "session_id");
    if (!id || !id->is_string() || !is_plain_session_id(id->get_ref<const std::string&>())) return std::nullopt;
    PendingSession session{id->get<std::string>()};
    if (const Json* parent = find_member(*mark, "parent_session_id"); parent && parent->is_string()) {
        session.parent_session_id = parent->get<std::string>();
    }
    if (const Json* turn = find_member(*mark, "forked_from_turn_id"); turn && turn->is_string()) {
        session.forked_from_turn_id = turn->get<std::string>();
    }
    if (const Json* turns = find_member(*mark, "turns"); turns && turns->is_number_unsigned()) {
        session.turns = turns->get<uint64_t>();
    }
    if (const Json* add = find_member(*mark, "add_turns"); add && add->is_number_unsigned()) {
        session.add_turns = add->get<uint64_t>();
    }
    const std::string kind = text_or(*mark, "kind");
    if (kind == "new") {
        session.kind = PendingKind::New;
    } else if (kind == "fork" || (kind.empty() && (session.parent_session_id || session.forked_from_turn_id))) {
        // The older mark named only forks with a parent.
        session.kind = PendingKind::Fork;
    }
    return session;
}

Result<void> remove_mark() {
    const std::string path = pending_path();
    // A mark that is already gone is the state wanted, so ENOENT is success.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return make_error("remove: " + path + ": " + system_error(errno).text);
    return Result<void>::success();
}

} // namespace

std::string pending_path() { return data_file("sessions/index.pending"); }

bool pending_exists() { return path_exists(pending_path()); }

Result<PendingLine> add_pending(const PendingSession& session) {
    const std::string path = pending_path();
    const std::string line = line_of(session);
    // Only a killed writer needs it found again: the system's copy will do,
    // and a flush would lengthen every turn under the store lock.
    Result<void> made = write_new_file(path, line + "\n", 0600, Flush::ToSystem);
    if (made) return PendingLine{session.session_id, true};
    // With nothing at the path the failure is a real one; otherwise a mark is there already and
    // the line goes after its last.
    if (!path_exists(path)) return made.error();
    if (Result<void> appended = append_line(path, line); !appended) return appended.error();
    return PendingLine{session.session_id, false};
}

// Applies the session's lines in file order: `turns` is a total that can only raise the count,
// `add_turns` is added to it. With 5 indexed, a total of 7 and then an added 1 give 8; in the
// other order they would give 7.
uint64_t turns_with_marks(std::string_view session_id, uint64_t indexed, const std::vector<PendingSession>& lines) {
    uint64_t count = indexed;
    for (const PendingSession& line : lines) {
        if (line.session_id != session_id) continue;
        if (line.turns) count = std::max(count, *line.turns);
        if (line.add_turns) {
            // Tested by subtraction, since the sum could wrap to a small count, which the caller
            // would take for turns already indexed.
            count = count > std::numeric_limits<uint64_t>::max() - *line.add_turns ? std::numeric_limits<uint64_t>::max()
                                                                                    : count + *line.add_turns;
        }
    }
    return count;
}

Result<void> remove_pending(const PendingLine& line, TurnCounted counted) {
    // This line made the file, so the file goes unread; that holds only while no other line has
    // been added since.
    if (line.alone) return remove_mark();
    Result<std::vector<PendingSession>> left = read_pending();
    if (!left) return left.error();
    const auto own = std::find_if(left->begin(), left->end(), [&](const PendingSession& session) {
        return session.session_id == line.session_id && !session.counts_turns();
    });
    if (own != left->end()) left->erase(own);
    if (counted == TurnCounted::Yes) {
        for (PendingSession& session : *left) {
            // A total must grow with the entry: with 4 indexed and a line of 5, a newly counted
            // turn makes the entry 5, and an unchanged line would no longer add its missing turn.
            // Raised to 6 it still does. Lines with `add_turns` are relative and stay.
            if (session.session_id == line.session_id && session.turns) session.turns = *session.turns + 1;
        }
    }
    return keep_pending(*left);
}

// Lines too long or not understood are passed over, so a later rewrite from this list drops them.
Result<std::vector<PendingSession>> read_pending() {
    std::vector<PendingSession> sessions;
    const std::string path = pending_path();
    const Result<void> read = read_lines(path, k_data_file_byte_limit, [&](const FileLine& line) {
        if (line.too_long) return true;
        if (std::optional<PendingSession> session = session_of(line.text)) sessions.push_back(std::move(*session));
        return true;
    });
    // No mark is no line; any other failure is no answer.
    if (!read && !nothing_at(path)) return read.error();
    return sessions;
}

Result<void> keep_pending(const std::vector<PendingSession>& left) {
    // An empty mark is removed rather than written, so that `pending_exists` is false again.
    if (left.empty()) return remove_mark();
    std::string text;
    for (const PendingSession& session : left) text += line_of(session) + "\n";
    return write_file_atomic(pending_path(), text, {.mode = 0600});
}

} // namespace kelo
