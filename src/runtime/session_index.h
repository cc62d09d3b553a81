// The session index read without a JSON tree. The file is walked by a fast
// parser and the list or the looked-up member is taken straight from the
// text, and an update changes only the bytes of its entry: with 10,000
// sessions a tree of the index costs hundreds of thousands of small
// allocations on every turn.
//
// Only an index in the form the store writes is taken: keys in ascending
// byte order (so no key repeats), integers as the only numbers, `sessions`
// an array. Anything else, an unparsable text included, is declined (none
// or false is answered) and read the general way, which sorts keys, keeps
// the last of a repeated key and prints fractions its own way. For an index
// that is taken, every answer is byte for byte the general way's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo {

// The parser reads this many bytes past the end of a text. A text whose
// spare capacity covers them is read in place; any other is copied first.
extern const size_t k_session_index_padding;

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

// Keeps its parser's buffers from one text to the next, so reading the
// index again costs no new memory. One thread at a time.
class SessionIndexReader {
public:
    SessionIndexReader();
    ~SessionIndexReader();
    SessionIndexReader(const SessionIndexReader&) = delete;
    SessionIndexReader& operator=(const SessionIndexReader&) = delete;

    // Appends the `sessions` array, compact; `out` is left as it was when
    // the index is declined.
    bool append_sessions(const std::string& index_text, std::string& out);

    std::optional<IndexedParent> parent_of(const std::string& index_text, std::string_view session_id);
    // Whether an entry has the id.
    std::optional<bool> has_entry(const std::string& index_text, std::string_view session_id);
    // The text ids of the entries, in file order.
    std::optional<std::vector<std::string>> entry_ids(const std::string& index_text);

    // Applies the update to the text in place: the entry is rewritten or
    // appended and every other byte stays. Taken only for a text that is
    // exactly what the store prints, two-space indentation included (which
    // the general way would print again unchanged), as one pass over its
    // bytes checks; anything else is left as it was for the general way.
    // Answers the entry's parent as the update leaves it.
    std::optional<IndexedParent> update(std::string& index_text, const SessionIndexUpdate& update);

private:
    // Whether an entry has the id, and the first such entry's parent.
    std::optional<std::pair<bool, IndexedParent>> lookup(const std::string& index_text, std::string_view session_id);

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kelo
