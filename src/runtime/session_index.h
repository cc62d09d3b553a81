// The session index read without a JSON tree (common/json_text): the list
// or the looked-up member is taken straight from the file's text, and an
// update changes only the bytes of its entry. With 10,000 sessions a tree of
// the index costs hundreds of thousands of small allocations on every turn.
//
// Only an index in the form the store writes is taken (see json_text);
// anything else is declined (none or false is answered) and read the
// general way. For an index that is taken, every answer is byte for byte
// the general way's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.h"

namespace kelo {

// One insert-or-update of an entry, as the store applies it.
struct SessionIndexUpdate {
    std::string_view session_id;
    std::optional<std::string_view> first_prompt;
    std::optional<std::string_view> parent_session_id;
    std::optional<std::string_view> forked_from_turn_id;
    uint64_t turns_to_add = 0;
    // The date text of both dates of a new entry and of `updated_at`.
    std::string_view date;
};

// The non-empty `parent_session_id` of the first entry with an id.
struct IndexedParent {
    std::optional<std::string> parent_session_id;
};

// What an update leaves: its entry's parent, whether the entry was there
// before (a new session's id found there is another session's), and its
// turn count with the update.
struct UpdatedEntry {
    std::optional<std::string> parent_session_id;
    bool existed = false;
    uint64_t turns = 0;
};

// Keeps its reader's buffers from one text to the next, so reading the
// index again costs no new memory. One thread at a time.
class SessionIndexReader {
public:
    // Appends the `sessions` array, compact; `out` is left as it was when
    // the index is declined.
    bool append_sessions(const std::string& index_text, std::string& out);

    std::optional<IndexedParent> parent_of(const std::string& index_text, std::string_view session_id);
    // Whether an entry has the id.
    std::optional<bool> has_entry(const std::string& index_text, std::string_view session_id);

    // Applies the update to the text in place: the entry is rewritten or
    // appended and every other byte stays. Taken only for a text that is
    // exactly what the store prints, two-space indentation included (which
    // the general way would print again unchanged), as one pass over its
    // bytes checks; anything else is left as it was for the general way.
    std::optional<UpdatedEntry> update(std::string& index_text, const SessionIndexUpdate& update);

private:
    // Whether an entry has the id, and the first such entry's parent.
    std::optional<std::pair<bool, IndexedParent>> lookup(const std::string& index_text, std::string_view session_id);

    JsonTextReader m_reader;
};

} // namespace kelo
