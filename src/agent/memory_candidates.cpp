/*
 * Selects the sessions a memory run shows the model, reads JSON out of a model reply, and turns
 * the extractor's answer into records in an append-only file. The list from
 * recent_rollout_sessions is passed again to build_memory_candidates, which checks the sources the
 * model claims against the ids in it. Redaction happens in both directions: on session messages
 * before they are returned, and on each finished record before it can be stored.
 */
#include "agent/memory_candidates.h"

#include <algorithm>
#include <set>

#include "agent/memory_texts.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/date_text.h"
#include "platform/paths.h"
#include "runtime/redact.h"
#include "runtime/session.h"

namespace kelo {

namespace {

namespace texts = memory_texts;

constexpr double k_default_confidence = 0.5;

} // namespace

std::vector<Json> recent_rollout_sessions(SessionStore& sessions, uint64_t limit) {
    const Json listed = sessions.list("");
    std::vector<Json> entries;
    // This pointer hides the parameter of the same name inside the if; load_messages below uses
    // the store again.
    if (const Json* sessions = find_member(listed, "sessions"); sessions && sessions->is_array())
        entries.assign(sessions->begin(), sessions->end());
    // std::string compares bytes as unsigned chars: byte order.
    std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        return text_or(a, "updated_at") < text_or(b, "updated_at");
    });

    std::vector<Json> out;
    uint64_t taken = 0;
    // Walking the ascending, stable order backwards puts the newest first and the later of two
    // equals first. With A at "1", B at "2" and C at "2", a limit of 2 takes C, then B. The count
    // rises in the loop header, so the continue statements use up a place too.
    for (auto entry = entries.rbegin(); entry != entries.rend() && taken < limit; ++entry, ++taken) {
        const Json* id = find_member(*entry, "id");
        if (!id || !id->is_string()) continue;
        Result<MessageList> messages = sessions.load_messages(id->get_ref<const std::string&>());
        if (!messages) continue;
        Json array = Json::array();
        for (Json& message : *messages) array.push_back(std::move(message));
        out.push_back(Json{{"messages", redact_json(array)}, {"session_id", *id}});
    }
    return out;
}

Result<Json> parse_json_object_lenient(std::string_view text) {
    const std::string_view trimmed = trim(text);
    // Accepts every JSON value, not only objects: "[1]" comes back as an array, so callers must
    // check for the member they need.
    if (Result<Json> whole = parse_json(trimmed)) return whole;
    const size_t open = trimmed.find('{');
    if (open == std::string_view::npos) return make_error(std::string(texts::json_object_not_found));
    const size_t close = trimmed.rfind('}');
    if (close == std::string_view::npos || close < open)
        return make_error(std::string(texts::json_object_end_not_found));
    // For "ok {"a":1}." open is 3 and close is 9, so 7 characters are parsed. Two separate objects
    // in one reply give a slice spanning both, which fails to parse.
    Result<Json> slice = parse_json(trimmed.substr(open, close - open + 1));
    if (!slice) return make_error(std::string(texts::json_parse_failed) + slice.error().text);
    return slice;
}

Result<std::vector<Json>> build_memory_candidates(const Json& reply, const std::vector<Json>& sessions) {
    const Json* list = find_member(reply, "candidates");
    if (!list || !list->is_array()) return make_error(std::string(texts::missing_candidates));
    std::set<std::string, std::less<>> shown;
    for (const Json& session : sessions) shown.insert(text_or(session, "session_id"));

    std::vector<Json> out;
    for (const Json& element : *list) {
        const std::string content(trim(text_or(element, "content")));
        if (content.empty()) continue;
        const Json* source = find_member(element, "source_session_id");
        // The model may name a session it was never shown. The is_string test must come first,
        // because get_ref throws on another type.
        const bool known_source = source && source->is_string() && shown.contains(source->get_ref<const std::string&>());
        const Json* confidence = find_member(element, "confidence");
        Json record = {
            // An integer is stored as a float, so 1 is written 1.0.
            {"confidence", confidence && confidence->is_number() ? confidence->get<double>() : k_default_confidence},
            {"content", content},
            {"id", clock_id(texts::candidate_id_prefix)},
            {"schema", texts::candidate_schema},
            {"source_session_id", known_source ? *source : Json("")},
            {"ts", date_text()},
            {"type", text_or(element, "type", texts::default_type)},
        };
        out.push_back(redact_json(record));
    }
    return out;
}

std::string memory_candidates_path() {
    std::string home = env_value("HOME").value_or("");
    if (!is_valid_utf8(home)) home.clear();
    return home + std::string(texts::candidates_file);
}

std::string append_memory_candidates(const std::vector<Json>& candidates) {
    const std::string path = memory_candidates_path();
    (void)create_folder(parent_path(path));
    std::vector<std::string> lines;
    lines.reserve(candidates.size());
    // JSON escapes line breaks inside texts, so a multi-line content still fills one line.
    for (const Json& candidate : candidates) lines.push_back(to_compact(candidate));
    (void)append_lines(path, lines);
    // The path says where the lines belong, not that they were written.
    return path;
}

} // namespace kelo
