/*
 * Reads, changes and prints the session index, held in one of two forms. `read` first tries
 * simdjson, which leaves `m_tree` empty and fills `m_entries` with views into the text held by
 * `m_text` or into strings held by `m_kept`, so both must outlive the entries. A text with other
 * members or value types goes through the JSON library into `m_tree`, which keeps what an entry
 * has no place for. Lookups, updates and printing then branch on `m_tree`, so a change to one
 * branch needs its match in the other.
 */
#include "runtime/session_index.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>

#include <simdjson.h>

#include "common/text.h"

namespace kelo {

namespace {

namespace od = simdjson::ondemand;

// Stops at the largest value instead of wrapping. Comparing with max - b keeps the test itself
// from overflowing: for a = max - 1 and b = 3, a is above max - 3, so the answer is max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The members of an entry, in the order they are printed.
enum class Field { CreatedAt, FirstPrompt, ForkedFromTurnId, Id, ParentSessionId, Turns, UpdatedAt };
// The position of a key must equal its Field value: field_of casts a position to a Field,
// read_entry uses it as a bit number, and put_entry picks the text to print by it.
constexpr std::array<std::string_view, 7> k_field_keys = {
    "created_at", "first_prompt", "forked_from_turn_id", "id", "parent_session_id", "turns", "updated_at",
};

// Null for Turns, the one member that is no text; read_entry takes the null as its sign to read a
// count.
std::string_view* text_field(SessionIndex::Entry& entry, Field field) {
    switch (field) {
    case Field::CreatedAt: return &entry.created_at;
    case Field::FirstPrompt: return &entry.first_prompt;
    case Field::ForkedFromTurnId: return &entry.forked_from_turn_id;
    case Field::Id: return &entry.id;
    case Field::ParentSessionId: return &entry.parent_session_id;
    case Field::UpdatedAt: return &entry.updated_at;
    case Field::Turns: break;
    }
    return nullptr;
}

// The field an entry's key names, or none; a key written with escapes is
// none here (the library then reads the text). The store writes the keys in
// order, so the one after `after` is tried first.
std::optional<Field> field_of(od::field& member, size_t after) {
    const od::raw_json_string key = member.key();
    // After created_at, `after` is 1 and first_prompt is tried first; after updated_at it is 7,
    // past the table, so only the loop runs.
    if (after < k_field_keys.size() && key.unsafe_is_equal(k_field_keys[after])) return static_cast<Field>(after);
    for (size_t slot = 0; slot < k_field_keys.size(); ++slot) {
        if (key.unsafe_is_equal(k_field_keys[slot])) return static_cast<Field>(slot);
    }
    return std::nullopt;
}

// A text value: the bytes between its quotes where it has no escape, the
// unescaped text (kept by `keep`) otherwise; false for any other value.
template <typename Keep>
bool read_text(od::value& value, std::string_view& out, Keep&& keep) {
    // The raw token runs up to the next token, so blanks and line breaks after the closing quote
    // belong to it and are trimmed before the quotes are checked. Taking it does not consume the
    // value, so get_string can still read it below.
    std::string_view token = value.raw_json_token();
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t')) {
        token.remove_suffix(1);
    }
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) {
        out = inner;
        return true;
    }
    // get_string unescapes into a buffer of the parser, which is a local of read_plain, so the
    // text has to be copied for `keep` to outlive it.
    std::string_view read;
    if (value.get_string().get(read)) return false;
    out = keep(std::string(read));
    return true;
}

// An entry with each of the seven members once, the texts texts and the
// count an unsigned integer; false for any other value.
template <typename Keep>
bool read_entry(od::value& value, SessionIndex::Entry& entry, Keep&& keep) {
    od::object object;
    if (value.get_object().get(object)) return false;
    unsigned seen = 0;
    size_t next = 0;
    for (auto member : object) {
        od::field field;
        if (std::move(member).get(field)) return false;
        const std::optional<Field> known = field_of(field, next);
        if (!known) return false;
        next = static_cast<size_t>(*known) + 1;
        const unsigned bit = 1u << static_cast<unsigned>(*known);
        // A repeated key is refused here, so two values never compete for one field.
        if (seen & bit) return false;
        seen |= bit;
        if (std::string_view* text = text_field(entry, *known)) {
            if (!read_text(field.value(), *text, keep)) return false;
        } else if (field.value().get_uint64().get(entry.turns)) {
            return false;
        }
    }
    // Seven members set bits 0 to 6, which makes 127. An entry without turns, slot 5, ends at 95
    // and is refused.
    return seen == (1u << k_field_keys.size()) - 1;
}

// The schema and the entries of a text in the store's own shape (any
// layout, any order of members), their texts in the text or kept by `keep`;
// false for anything else, which the library then reads.
template <typename Keep>
bool read_plain(simdjson::padded_string_view text, std::string_view& schema_text,
                std::vector<SessionIndex::Entry>& entries, Keep&& keep) {
    // simdjson parses on demand, so an error may show only after `schema_text` and `entries` are
    // partly filled. On false the caller must discard both.
    od::parser parser;
    od::document document;
    od::object root;
    if (parser.iterate(text).get(document) || document.get_object().get(root)) return false;
    bool schema = false;
    bool sessions = false;
    for (auto member : root) {
        od::field field;
        if (std::move(member).get(field)) return false;
        const od::raw_json_string key = field.key();
        // A second "schema" or "sessions" fails its flag test and falls to the last branch, which
        // also refuses unknown members: the entries could not print them back.
        if (key.unsafe_is_equal("schema") && !schema) {
            if (!read_text(field.value(), schema_text, keep)) return false;
            schema = true;
        } else if (key.unsafe_is_equal("sessions") && !sessions) {
            od::array items;
            if (field.value().get_array().get(items)) return false;
            // Room for the most entries the text can hold (the shortest
            // takes 118 bytes), none of it touched beyond what they take.
            entries.reserve(text.size() / 118 + 1);
            for (auto item : items) {
                od::value value;
                if (std::move(item).get(value)) return false;
                if (!read_entry(value, entries.emplace_back(), keep)) return false;
            }
            sessions = true;
        } else {
            return false;
        }
    }
    // Nothing may follow the root.
    const char* location = nullptr;
    // simdjson answers OUT_OF_BOUNDS once the last token is read, so here that error is the good
    // outcome; a location found means more text follows.
    return schema && sessions && document.current_location().get(location) == simdjson::OUT_OF_BOUNDS;
}

// The bytes the library escapes: quotes, backslashes and control bytes.
constexpr std::array<bool, 256> k_escaped = [] {
    std::array<bool, 256> escaped{};
    for (size_t c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = escaped['\\'] = true;
    return escaped;
}();

// A plain char may be signed; without the cast a byte above 0x7f would give an index outside the
// table.
bool needs_escape(char c) { return k_escaped[static_cast<unsigned char>(c)]; }

// A UTF-8 text quoted and escaped as the library escapes it.
void put_text(std::string& out, std::string_view text) {
    out.push_back('"');
    // Start of the run not copied yet, so plain bytes are appended in runs. For a"b the quote at 1
    // first flushes a, then `plain` becomes 2 and the last append adds b.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!needs_escape(c)) continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out.append(escaped);
        }
        }
    }
    out.append(text.substr(plain));
    out.push_back('"');
}

enum class Style { Compact, Pretty };

// What comes before each member's value: its key, after the entry's brace
// or the comma of the member before.
struct MemberHeads {
    std::array<std::string, 7> heads;
    explicit MemberHeads(Style style) {
        // The head of slot 1 is ,"first_prompt": in compact style; in pretty style a line break
        // and six spaces follow the comma, and a space follows the colon.
        for (size_t slot = 0; slot < k_field_keys.size(); ++slot) {
            std::string& head = heads[slot];
            if (slot > 0) head.push_back(',');
            if (style == Style::Pretty) head.append("\n      ");
            put_text(head, k_field_keys[slot]);
            head.append(style == Style::Pretty ? ": " : ":");
        }
    }
};

const MemberHeads& heads_of(Style style) {
    // Built once, on first use, and then shared by all entries; the language makes that first use
    // safe across threads.
    static const MemberHeads pretty(Style::Pretty);
    static const MemberHeads compact(Style::Compact);
    return style == Style::Pretty ? pretty : compact;
}

void put_entry(std::string& out, const SessionIndex::Entry& entry, Style style) {
    const std::array<std::string, 7>& heads = heads_of(style).heads;
    // Ordered by slot like k_field_keys. The text in the place of turns only keeps the later slot
    // aligned and is not printed.
    const std::string_view texts[] = {entry.created_at, entry.first_prompt, entry.forked_from_turn_id, entry.id,
                                      entry.parent_session_id, "", entry.updated_at};
    out.push_back('{');
    for (size_t slot = 0; slot < k_field_keys.size(); ++slot) {
        out.append(heads[slot]);
        if (static_cast<Field>(slot) == Field::Turns) {
            // The largest uint64_t has 20 digits, so to_chars cannot run out of room. It writes no
            // closing null, hence the length from `printed.ptr`.
            char digits[24];
            const auto printed = std::to_chars(std::begin(digits), std::end(digits), entry.turns);
            out.append(digits, printed.ptr);
        } else {
            put_text(out, texts[slot]);
        }
    }
    out.append(style == Style::Pretty ? "\n    }" : "}");
}

// Room for the printed entries: their texts, the keys and the indentation.
size_t printed_size(const std::vector<SessionIndex::Entry>& entries) {
    // An estimate to spare reallocations, not a limit: escapes can make a text longer than its
    // size, and the string then grows as usual.
    size_t size = 64;
    for (const SessionIndex::Entry& entry : entries) {
        size += 256 + entry.created_at.size() + entry.first_prompt.size() + entry.forked_from_turn_id.size() +
                entry.id.size() + entry.parent_session_id.size() + entry.updated_at.size();
    }
    return size;
}

// A template because it serves both the entries made of views and SessionEntry; the two must keep
// the same member names.
template <typename Entry>
Json entry_tree(const Entry& entry) {
    return Json{
        {"created_at", entry.created_at},
        {"first_prompt", entry.first_prompt},
        {"forked_from_turn_id", entry.forked_from_turn_id},
        {"id", entry.id},
        {"parent_session_id", entry.parent_session_id},
        {"turns", entry.turns},
        {"updated_at", entry.updated_at},
    };
}

bool is_unsigned_integer(const Json& value) {
    // Accepts a count whether the tree holds it as signed or unsigned; -1 and 3.0 are both
    // refused.
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

bool has_id(const Json& entry, std::string_view session_id) {
    const Json* id = find_member(entry, "id");
    return id && id->is_string() && id->get_ref<const std::string&>() == session_id;
}

// The index stores an empty text for no parent; callers of find get nullopt instead.
std::optional<std::string> parent_of(std::string_view parent) {
    if (parent.empty()) return std::nullopt;
    return std::string(parent);
}

} // namespace

// The view points into the stored string, so `m_kept` must not move its elements as it grows: a
// short string keeps its bytes inside itself.
std::string_view SessionIndex::keep(std::string text) { return m_kept.emplace_back(std::move(text)); }

SessionIndex::Read SessionIndex::read(std::string text) {
    // simdjson may read up to SIMDJSON_PADDING bytes past the end of the text, so that much
    // capacity must be there. A text that comes with k_index_read_spare bytes to spare needs no
    // reallocation below.
    static_assert(k_index_read_spare >= simdjson::SIMDJSON_PADDING);
    Read read;
    SessionIndex& index = read.index;
    // Read where it is: the entries' texts are views of it.
    if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    // Held behind a pointer so the bytes stay where they are when the index is moved; moving a
    // short string directly would leave the views dangling.
    const std::string& held = *(index.m_text = std::make_unique<const std::string>(std::move(text)));
    if (read_plain(simdjson::padded_string_view(held), index.m_schema, index.m_entries,
                   [&index](std::string kept) { return index.keep(std::move(kept)); })) {
        return read;
    }
    // The failed attempt may have left views in the schema and entries. They are reset before
    // `m_text` is released, and the schema falls back to the default.
    index.m_schema = k_index_schema;
    index.m_entries.clear();
    index.m_kept.clear();
    Result<Json> parsed = parse_json(held);
    index.m_text.reset();
    // No tree is made here, so a damaged text yields a usable index without entries, and only
    // `state` tells it from one that was read as empty.
    if (!parsed || !parsed->is_object()) {
        read.state = State::Damaged;
        return read;
    }
    Json& tree = index.m_tree.emplace(std::move(parsed).value());
    const Json* sessions = find_member(tree, "sessions");
    if (!sessions || !sessions->is_array()) {
        // A missing list and one of the wrong type are told apart for the caller. Both get an
        // empty array, which the other methods rely on when they call at("sessions"); the other
        // root members stay.
        read.state = sessions ? State::Damaged : State::NoSessions;
        tree["sessions"] = Json::array();
    }
    return read;
}

// Answers the first entry with the id, the same one update changes. In the tree, a missing count
// or one that is no unsigned integer reads as 0.
std::optional<IndexedSession> SessionIndex::find(std::string_view session_id) const {
    if (!m_tree) {
        for (const Entry& entry : m_entries) {
            if (entry.id == session_id) return IndexedSession{parent_of(entry.parent_session_id), entry.turns};
        }
        return std::nullopt;
    }
    for (const Json& entry : m_tree->at("sessions")) {
        if (!has_id(entry, session_id)) continue;
        const Json* turns = find_member(entry, "turns");
        return IndexedSession{parent_of(text_or(entry, "parent_session_id")),
                              turns && is_unsigned_integer(*turns) ? turns->get<uint64_t>() : 0};
    }
    return std::nullopt;
}

// Changes the first entry with the id or appends a new one, in memory only. The answer tells
// whether the entry existed, its turn count after the update and its parent. An existing entry
// keeps its created_at, parent and fork origin, whatever the update gives for them.
UpdatedEntry SessionIndex::update(const IndexUpdate& update) {
    // put_text prints bytes above 0x7f unchanged, so texts go through utf8_lossy before they are
    // stored.
    const std::string date = utf8_lossy(update.date);
    const auto given = [](std::optional<std::string_view> text) { return utf8_lossy(text.value_or("")); };
    if (!m_tree) {
        for (Entry& entry : m_entries) {
            if (entry.id != update.session_id) continue;
            entry.updated_at = keep(date);
            entry.turns = saturating_add(entry.turns, update.turns_to_add);
            // The first prompt is filled in once: a later one does not replace it, but an entry
            // created without one still takes it.
            if (update.first_prompt && entry.first_prompt.empty()) entry.first_prompt = keep(given(update.first_prompt));
            return {true, entry.turns, std::string(entry.parent_session_id)};
        }
        // Kept once and shared: both dates of a new entry are views of the same string.
        const std::string_view kept_date = keep(date);
        const Entry& added = m_entries.emplace_back(Entry{
            .created_at = kept_date,
            .first_prompt = keep(given(update.first_prompt)),
            .forked_from_turn_id = keep(given(update.forked_from_turn_id)),
            .id = keep(utf8_lossy(update.session_id)),
            .parent_session_id = keep(given(update.parent_session_id)),
            .turns = update.turns_to_add,
            .updated_at = kept_date,
        });
        return {false, update.turns_to_add, std::string(added.parent_session_id)};
    }
    Json& sessions = (*m_tree)["sessions"];
    for (Json& entry : sessions) {
        if (!has_id(entry, update.session_id)) continue;
        entry["updated_at"] = date;
        const Json* turns = find_member(entry, "turns");
        // An unusable stored count is replaced by the turns being added. A stored 4 with 1 to add
        // gives 5; a stored text with 1 to add gives 1.
        const uint64_t count = turns && is_unsigned_integer(*turns) ? saturating_add(turns->get<uint64_t>(), update.turns_to_add)
                                                                    : update.turns_to_add;
        entry["turns"] = count;
        if (update.first_prompt && text_or(entry, "first_prompt").empty()) entry["first_prompt"] = given(update.first_prompt);
        return {true, count, text_or(entry, "parent_session_id")};
    }
    SessionEntry added{.created_at = date,
                       .first_prompt = given(update.first_prompt),
                       .forked_from_turn_id = given(update.forked_from_turn_id),
                       .id = utf8_lossy(update.session_id),
                       .parent_session_id = given(update.parent_session_id),
                       .turns = update.turns_to_add,
                       .updated_at = date};
    sessions.push_back(entry_tree(added));
    return {false, update.turns_to_add, added.parent_session_id};
}

// Replaces the whole list but leaves the schema, and in the tree the other root members, as they
// were.
void SessionIndex::set_sessions(std::vector<SessionEntry> entries) {
    if (!m_tree) {
        // Only the entries are cleared, not `m_kept`: the schema may be a view into it when its
        // text had escapes.
        m_entries.clear();
        m_entries.reserve(entries.size());
        for (SessionEntry& entry : entries) {
            m_entries.push_back(Entry{
                .created_at = keep(std::move(entry.created_at)),
                .first_prompt = keep(std::move(entry.first_prompt)),
                .forked_from_turn_id = keep(std::move(entry.forked_from_turn_id)),
                .id = keep(std::move(entry.id)),
                .parent_session_id = keep(std::move(entry.parent_session_id)),
                .turns = entry.turns,
                .updated_at = keep(std::move(entry.updated_at)),
            });
        }
        return;
    }
    Json sessions = Json::array();
    for (const SessionEntry& entry : entries) sessions.push_back(entry_tree(entry));
    (*m_tree)["sessions"] = std::move(sessions);
}

// The text to store. A tree is printed whole, with members the entries do not know; otherwise the
// layout is written by hand with two spaces per level.
std::string SessionIndex::pretty() const {
    if (m_tree) return to_pretty(*m_tree);
    std::string out;
    out.reserve(printed_size(m_entries) + m_schema.size());
    out.append("{\n  \"schema\": ");
    put_text(out, m_schema);
    out.append(",\n  \"sessions\": [");
    for (size_t i = 0; i < m_entries.size(); ++i) {
        out.append(i == 0 ? "\n    " : ",\n    ");
        put_entry(out, m_entries[i], Style::Pretty);
    }
    // Without entries the brackets close on the same line, as []; otherwise the closing bracket
    // gets a line of its own.
    out.append(m_entries.empty() ? "]\n}" : "\n  ]\n}");
    return out;
}

// Adds the list alone, as compact JSON, after what `out` already holds, so a caller can put it
// inside a larger text without building a tree.
void SessionIndex::append_sessions(std::string& out) const {
    if (m_tree) {
        out.append(to_compact(m_tree->at("sessions")));
        return;
    }
    // Counts what `out` already holds, since reserve takes the total size and not the room to add.
    out.reserve(out.size() + printed_size(m_entries));
    out.push_back('[');
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0) out.push_back(',');
        put_entry(out, m_entries[i], Style::Compact);
    }
    out.push_back(']');
}

// Returns a tree of its own in both forms, so changing the result does not change the index.
Json SessionIndex::sessions() const {
    if (m_tree) return m_tree->at("sessions");
    Json sessions = Json::array();
    for (const Entry& entry : m_entries) sessions.push_back(entry_tree(entry));
    return sessions;
}

} // namespace kelo
