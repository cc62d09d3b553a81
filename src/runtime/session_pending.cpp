#include "runtime/session_pending.h"

#include <algorithm>
#include <cstdio>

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
    // An append's line is the mark's older one-line form, which had no kind.
    if (session.kind == PendingKind::New) mark["kind"] = "new";
    if (session.kind == PendingKind::Fork) mark["kind"] = "fork";
    return to_compact(mark);
}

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
    const std::string kind = text_or(*mark, "kind");
    if (kind == "new") {
        session.kind = PendingKind::New;
    } else if (kind == "fork" || (kind.empty() && (session.parent_session_id || session.forked_from_turn_id))) {
        // The older mark named only forks with a parent.
        session.kind = PendingKind::Fork;
    }
    return session;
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
    if (!path_exists(path)) return made.error();
    if (Result<void> appended = append_line(path, line); !appended) return appended.error();
    return PendingLine{session.session_id, false};
}

void remove_pending(const PendingLine& line) {
    if (line.alone) {
        (void)std::remove(pending_path().c_str());
        return;
    }
    std::vector<PendingSession> left = read_pending();
    std::erase_if(left, [&](const PendingSession& session) { return session.session_id == line.session_id; });
    keep_pending(left);
}

std::vector<PendingSession> read_pending() {
    std::vector<PendingSession> sessions;
    (void)read_lines(pending_path(), k_data_file_byte_limit, [&](const FileLine& line) {
        if (line.too_long) return true;
        if (std::optional<PendingSession> session = session_of(line.text)) sessions.push_back(std::move(*session));
        return true;
    });
    return sessions;
}

void keep_pending(const std::vector<PendingSession>& left) {
    if (left.empty()) {
        (void)std::remove(pending_path().c_str());
        return;
    }
    std::string text;
    for (const PendingSession& session : left) text += line_of(session) + "\n";
    (void)write_file_atomic(pending_path(), text, {.mode = 0600});
}

} // namespace kelo
