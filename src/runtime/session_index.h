// What `sessions/index.json` holds: {"schema", "sessions": [entry, …]}, each
// entry the seven fields below, printed two spaces a level with the keys in
// byte order (the JSON library's pretty print). A text in that shape is read
// with simdjson into plain entries (views of the text read, which the index
// keeps) and printed by the small printer here; any other object (members
// of another program, values of another type, items that are no entry) is
// kept as a JSON tree and printed by the library, so an update leaves what
// the store does not own as it was. Both give the same bytes for the same
// content.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

inline constexpr std::string_view k_index_schema = "kelo.sessions.index.v1";

// The spare capacity a text read into a string wants for SessionIndex::read
// to read it where it is.
inline constexpr size_t k_index_read_spare = 64;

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
// id found there is another session's), its turn count with the update and
// its parent (empty for none or one that is no text).
struct UpdatedEntry {
    bool existed = false;
    uint64_t turns = 0;
    std::string parent_session_id;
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
    // Moved, never copied: the entries are views of what the index holds.
    SessionIndex(SessionIndex&&) noexcept = default;
    SessionIndex& operator=(SessionIndex&&) noexcept = default;
    SessionIndex(const SessionIndex&) = delete;
    SessionIndex& operator=(const SessionIndex&) = delete;

    // An entry as the index holds it: its texts views of the text read or
    // of texts the index keeps.
    struct Entry {
        std::string_view created_at;
        std::string_view first_prompt;
        std::string_view forked_from_turn_id;
        std::string_view id;
        std::string_view parent_session_id;
        uint64_t turns = 0;
        std::string_view updated_at;
    };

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
    // Read where it is when its buffer has k_index_read_spare bytes left
    // after it, from a copy otherwise.
    static Read read(std::string text);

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
    // The text kept for as long as the index lives.
    std::string_view keep(std::string text);

    // The text read, when its entries are views of it.
    std::unique_ptr<const std::string> m_text;
    // Texts that are not in it: unescaped, changed, added. A deque never
    // moves what it holds.
    std::deque<std::string> m_kept;
    std::string_view m_schema{k_index_schema};
    std::vector<Entry> m_entries;
    // The whole index when it is in no shape of the entries above; its
    // `sessions` is an array then.
    std::optional<Json> m_tree;
};

struct SessionIndex::Read {
    SessionIndex index;
    State state = State::Usable;
};

} // namespace kelo
