// What `sessions/index.json` holds: {"schema", "sessions": [entry, …]}, each
// entry the seven fields below, printed two spaces a level with the keys in
// byte order (the JSON library's pretty print). A text in that shape is read
// with simdjson into plain entries and printed by the small printer here;
// any other object (members of another program, values of another type,
// items that are no entry) is kept as a JSON tree and printed by the
// library, so an update leaves what the store does not own as it was. Both
// give the same bytes for the same content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

inline constexpr std::string_view k_index_schema = "kelo.sessions.index.v1";

// One entry, its texts UTF-8.
struct SessionEntry {
    std::string created_at;
    std::string first_prompt;
    std::string forked_from_turn_id;
    std::string id;
    std::string parent_session_id;
    uint64_t turns = 0;
    std::string updated_at;
    bool operator==(const SessionEntry&) const = default;
};

// One insert-or-update of an entry. Texts that are no UTF-8 are stored as
// the library prints them, each bad sequence U+FFFD.
struct IndexUpdate {
    std::string_view session_id;
    // Taken where the entry has none (or an empty one).
    std::optional<std::string_view> first_prompt{};
    // A new entry's; an entry that exists keeps its own.
    std::optional<std::string_view> parent_session_id{};
    std::optional<std::string_view> forked_from_turn_id{};
    uint64_t turns_to_add = 0;
    // Both dates of a new entry, and `updated_at`.
    std::string_view date;
};

// What an update leaves: whether the entry was there before (a new session's
// id found there is another session's), and its turn count with the update.
struct UpdatedEntry {
    bool existed = false;
    uint64_t turns = 0;
};

// What a lookup of the first entry with an id finds.
struct IndexedSession {
    // None for an empty one or one that is no text.
    std::optional<std::string> parent_session_id;
    // 0 for a count that is no unsigned integer.
    uint64_t turns = 0;
    bool operator==(const IndexedSession&) const = default;
};

class SessionIndex {
public:
    // {"schema": k_index_schema, "sessions": []}.
    SessionIndex() = default;

    enum class State {
        Usable,
        // An object without `sessions`: its entries must be made again
        // from the rollouts; what it holds is kept.
        NoSessions,
        // No JSON object, or `sessions` no array: kept aside first, then
        // made again (an object's other members are kept).
        Damaged,
    };
    struct Read;
    static Read read(std::string_view text);

    std::optional<IndexedSession> find(std::string_view session_id) const;
    UpdatedEntry update(const IndexUpdate& update);
    // In place of the list (entries made again from the rollouts).
    void set_sessions(std::vector<SessionEntry> entries);

    // The file's text.
    std::string pretty() const;
    // The `sessions` array, compact.
    void append_sessions(std::string& out) const;
    Json sessions() const;

private:
    std::string m_schema{k_index_schema};
    std::vector<SessionEntry> m_entries;
    // The whole index when it is in no shape of the entries above; its
    // `sessions` is an array then.
    std::optional<Json> m_tree;
};

struct SessionIndex::Read {
    SessionIndex index;
    State state = State::Usable;
};

} // namespace kelo
