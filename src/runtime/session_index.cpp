#include "runtime/session_index.h"

#include <array>
#include <cstdio>
#include <limits>

#include <simdjson.h>

namespace kelo {

namespace {

namespace od = simdjson::ondemand;

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A text from outside as the library stores and prints it: UTF-8 stays as it
// is; each sequence that is no UTF-8 becomes U+FFFD, the library's way.
std::string library_text(std::string_view text) {
    return must(parse_json(to_compact(Json(std::string(text))))).get<std::string>();
}

// The members of an entry, in the order they are printed.
enum class Field { CreatedAt, FirstPrompt, ForkedFromTurnId, Id, ParentSessionId, Turns, UpdatedAt };
constexpr std::array<std::string_view, 7> k_field_keys = {
    "created_at", "first_prompt", "forked_from_turn_id", "id", "parent_session_id", "turns", "updated_at",
};

std::string* text_field(SessionEntry& entry, Field field) {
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

// An entry with each of the seven members once, the texts texts and the
// count an unsigned integer; none for any other value.
std::optional<SessionEntry> read_entry(od::value& value) {
    od::object object;
    if (value.get_object().get(object)) return std::nullopt;
    SessionEntry entry;
    unsigned seen = 0;
    for (auto member : object) {
        od::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key)) return std::nullopt;
        size_t slot = 0;
        while (slot < k_field_keys.size() && k_field_keys[slot] != key) ++slot;
        if (slot == k_field_keys.size() || (seen & (1u << slot))) return std::nullopt;
        seen |= 1u << slot;
        if (std::string* text = text_field(entry, static_cast<Field>(slot))) {
            std::string_view read;
            if (field.value().get_string().get(read)) return std::nullopt;
            text->assign(read);
        } else if (field.value().get_uint64().get(entry.turns)) {
            return std::nullopt;
        }
    }
    if (seen != (1u << k_field_keys.size()) - 1) return std::nullopt;
    return entry;
}

struct PlainIndex {
    std::string schema;
    std::vector<SessionEntry> entries;
};

// The schema and the entries of a text in the store's own shape (any
// layout, any order of members); none for anything else, which the library
// then reads.
std::optional<PlainIndex> read_plain(std::string_view text) {
    od::parser parser;
    const simdjson::padded_string padded(text);
    od::document document;
    od::object root;
    if (parser.iterate(padded).get(document) || document.get_object().get(root)) return std::nullopt;
    PlainIndex index;
    bool schema = false;
    bool sessions = false;
    for (auto member : root) {
        od::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key)) return std::nullopt;
        if (key == "schema" && !schema) {
            std::string_view read;
            if (field.value().get_string().get(read)) return std::nullopt;
            index.schema.assign(read);
            schema = true;
        } else if (key == "sessions" && !sessions) {
            od::array items;
            if (field.value().get_array().get(items)) return std::nullopt;
            for (auto item : items) {
                od::value value;
                if (std::move(item).get(value)) return std::nullopt;
                std::optional<SessionEntry> entry = read_entry(value);
                if (!entry) return std::nullopt;
                index.entries.push_back(std::move(*entry));
            }
            sessions = true;
        } else {
            return std::nullopt;
        }
    }
    // Nothing may follow the root.
    const char* location = nullptr;
    if (!schema || !sessions || document.current_location().get(location) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return index;
}

// A UTF-8 text quoted and escaped as the library escapes it.
void put_text(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out.append(escaped);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

enum class Style { Compact, Pretty };

void put_entry(std::string& out, const SessionEntry& entry, Style style) {
    const std::string_view before_member = style == Style::Pretty ? "\n      " : "";
    const std::string_view after_key = style == Style::Pretty ? ": " : ":";
    const std::string_view texts[] = {entry.created_at, entry.first_prompt, entry.forked_from_turn_id, entry.id,
                                      entry.parent_session_id, "", entry.updated_at};
    out.push_back('{');
    for (size_t slot = 0; slot < k_field_keys.size(); ++slot) {
        if (slot > 0) out.push_back(',');
        out.append(before_member);
        put_text(out, k_field_keys[slot]);
        out.append(after_key);
        if (static_cast<Field>(slot) == Field::Turns) {
            out.append(std::to_string(entry.turns));
        } else {
            put_text(out, texts[slot]);
        }
    }
    out.append(style == Style::Pretty ? "\n    }" : "}");
}

Json entry_tree(const SessionEntry& entry) {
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
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

bool has_id(const Json& entry, std::string_view session_id) {
    const Json* id = find_member(entry, "id");
    return id && id->is_string() && id->get_ref<const std::string&>() == session_id;
}

std::optional<std::string> parent_of(std::string parent) {
    if (parent.empty()) return std::nullopt;
    return parent;
}

} // namespace

SessionIndex::Read SessionIndex::read(std::string_view text) {
    Read read;
    if (std::optional<PlainIndex> plain = read_plain(text)) {
        read.index.m_schema = std::move(plain->schema);
        read.index.m_entries = std::move(plain->entries);
        return read;
    }
    Result<Json> parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) {
        read.state = State::Damaged;
        return read;
    }
    Json& tree = read.index.m_tree.emplace(std::move(parsed).value());
    const Json* sessions = find_member(tree, "sessions");
    if (!sessions || !sessions->is_array()) {
        read.state = sessions ? State::Damaged : State::NoSessions;
        tree["sessions"] = Json::array();
    }
    return read;
}

std::optional<IndexedSession> SessionIndex::find(std::string_view session_id) const {
    if (!m_tree) {
        for (const SessionEntry& entry : m_entries) {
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

UpdatedEntry SessionIndex::update(const IndexUpdate& update) {
    const std::string date = library_text(update.date);
    const auto given = [](std::optional<std::string_view> text) { return library_text(text.value_or("")); };
    if (!m_tree) {
        for (SessionEntry& entry : m_entries) {
            if (entry.id != update.session_id) continue;
            entry.updated_at = date;
            entry.turns = saturating_add(entry.turns, update.turns_to_add);
            if (update.first_prompt && entry.first_prompt.empty()) entry.first_prompt = given(update.first_prompt);
            return {true, entry.turns};
        }
        m_entries.push_back(SessionEntry{
            .created_at = date,
            .first_prompt = given(update.first_prompt),
            .forked_from_turn_id = given(update.forked_from_turn_id),
            .id = library_text(update.session_id),
            .parent_session_id = given(update.parent_session_id),
            .turns = update.turns_to_add,
            .updated_at = date,
        });
        return {false, update.turns_to_add};
    }
    Json& sessions = (*m_tree)["sessions"];
    for (Json& entry : sessions) {
        if (!has_id(entry, update.session_id)) continue;
        entry["updated_at"] = date;
        const Json* turns = find_member(entry, "turns");
        const uint64_t count = turns && is_unsigned_integer(*turns) ? saturating_add(turns->get<uint64_t>(), update.turns_to_add)
                                                                    : update.turns_to_add;
        entry["turns"] = count;
        if (update.first_prompt && text_or(entry, "first_prompt").empty()) entry["first_prompt"] = given(update.first_prompt);
        return {true, count};
    }
    SessionEntry added{.created_at = date,
                       .first_prompt = given(update.first_prompt),
                       .forked_from_turn_id = given(update.forked_from_turn_id),
                       .id = library_text(update.session_id),
                       .parent_session_id = given(update.parent_session_id),
                       .turns = update.turns_to_add,
                       .updated_at = date};
    sessions.push_back(entry_tree(added));
    return {false, update.turns_to_add};
}

void SessionIndex::set_sessions(std::vector<SessionEntry> entries) {
    if (!m_tree) {
        m_entries = std::move(entries);
        return;
    }
    Json sessions = Json::array();
    for (const SessionEntry& entry : entries) sessions.push_back(entry_tree(entry));
    (*m_tree)["sessions"] = std::move(sessions);
}

std::string SessionIndex::pretty() const {
    if (m_tree) return to_pretty(*m_tree);
    std::string out = "{\n  \"schema\": ";
    put_text(out, m_schema);
    out.append(",\n  \"sessions\": [");
    for (size_t i = 0; i < m_entries.size(); ++i) {
        out.append(i == 0 ? "\n    " : ",\n    ");
        put_entry(out, m_entries[i], Style::Pretty);
    }
    out.append(m_entries.empty() ? "]\n}" : "\n  ]\n}");
    return out;
}

void SessionIndex::append_sessions(std::string& out) const {
    if (m_tree) {
        out.append(to_compact(m_tree->at("sessions")));
        return;
    }
    out.push_back('[');
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0) out.push_back(',');
        put_entry(out, m_entries[i], Style::Compact);
    }
    out.push_back(']');
}

Json SessionIndex::sessions() const {
    if (m_tree) return m_tree->at("sessions");
    Json sessions = Json::array();
    for (const SessionEntry& entry : m_entries) sessions.push_back(entry_tree(entry));
    return sessions;
}

} // namespace kelo
