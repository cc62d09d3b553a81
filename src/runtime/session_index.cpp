#include "runtime/session_index.h"

#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json.h"

namespace kelo {

const size_t k_session_index_padding = simdjson::SIMDJSON_PADDING;

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view k_sessions_key = "sessions";

// Root = 0, the `sessions` array = 1, its entries = 2.
constexpr size_t k_entry_depth = 2;

enum class Style { compact, pretty };

// Where the first byte of [at, limit) that ends a plain run lies: a quote,
// a backslash or a control character; `limit` when there is none.
const char* find_string_stop(const char* at, const char* limit) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i highest_control = _mm_set1_epi8(0x1f);
    while (limit - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // A byte is a control character when max(byte, 0x1f) is 0x1f.
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
            _mm_cmpeq_epi8(_mm_max_epu8(block, highest_control), highest_control));
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) return at + __builtin_ctz(static_cast<unsigned>(mask));
        at += 16;
    }
#endif
    for (; at < limit; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\' || c < 0x20) return at;
    }
    return limit;
}

// Prints as common/json.h does, compact or pretty with two spaces a level,
// into a text or into nothing (the walk only checks the file).
class Printer {
public:
    static Printer into(std::string& out, Style style) { return Printer(Sink::text, style, &out); }
    static Printer quiet() { return Printer(Sink::none, Style::compact, nullptr); }

    // Where the next byte goes in the text printed into (0 for nothing).
    size_t size() const { return m_sink == Sink::text ? m_out->size() : 0; }

    void put(std::string_view piece) {
        switch (m_sink) {
        case Sink::none: return;
        case Sink::text: m_out->append(piece); return;
        }
    }
    void put(char c) { put(std::string_view(&c, 1)); }

    // A text known to be UTF-8 (the parser checks the whole file), escaped
    // the way the general printer escapes it.
    void text(std::string_view text) {
        if (m_sink == Sink::none) return;
        static constexpr char k_hex[] = "0123456789abcdef";
        put('"');
        const char* at = text.data();
        const char* const end = text.data() + text.size();
        while (true) {
            const char* stop = find_string_stop(at, end);
            put(std::string_view(at, static_cast<size_t>(stop - at)));
            if (stop == end) break;
            const auto c = static_cast<unsigned char>(*stop);
            char escape[6] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xf]};
            size_t length = 2;
            switch (c) {
            case '"': escape[1] = '"'; break;
            case '\\': escape[1] = '\\'; break;
            case '\b': escape[1] = 'b'; break;
            case '\f': escape[1] = 'f'; break;
            case '\n': escape[1] = 'n'; break;
            case '\r': escape[1] = 'r'; break;
            case '\t': escape[1] = 't'; break;
            default: length = 6;
            }
            put(std::string_view(escape, length));
            at = stop + 1;
        }
        put('"');
    }

    // A text from outside the file (maybe not UTF-8): the general printer's
    // own escaping and replacement of bad bytes.
    void outside_text(std::string_view text) { put(to_compact(Json(std::string(text)))); }

    template <typename Integer>
    void integer(Integer number) {
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
        put(std::string_view(buffer, static_cast<size_t>(end - buffer)));
    }

    // What comes before an array item or an object member at `depth`.
    void item(size_t depth, bool first) {
        if (m_style == Style::compact) {
            if (!first) put(',');
            return;
        }
        // The comma, the line feed and the indentation in one piece.
        static constexpr std::string_view k_separator = ",\n                                                                ";
        if (depth * 2 + 2 <= k_separator.size()) {
            put(first ? k_separator.substr(1, depth * 2 + 1) : k_separator.substr(0, depth * 2 + 2));
            return;
        }
        if (!first) put(',');
        line(depth);
    }

    void key(std::string_view key, size_t depth, bool first) {
        item(depth, first);
        text(key);
        put(m_style == Style::pretty ? ": " : ":");
    }

    // Empty containers print as "{}" and "[]" in both styles.
    void close(char bracket, size_t depth, bool empty) {
        if (!empty && m_style == Style::pretty) line(depth);
        put(bracket);
    }

private:
    enum class Sink { none, text };

    Printer(Sink sink, Style style, std::string* out) : m_sink(sink), m_style(style), m_out(out) {}

    void line(size_t depth) {
        static constexpr std::string_view k_blanks = "                                ";
        put('\n');
        for (size_t left = depth * 2; left > 0;) {
            const size_t part = std::min(left, k_blanks.size());
            put(k_blanks.substr(0, part));
            left -= part;
        }
    }

    Sink m_sink;
    Style m_style;
    std::string* m_out;
};

// The content of a JSON string from just after its opening quote. The
// parser has found where every string ends but checks its content only when
// it unescapes it; a string without escapes is taken as it stands, after the
// check for raw control characters that the JSON grammar refuses.
struct StringScan {
    std::string_view content;
    bool escaped = false;
};

std::optional<StringScan> scan_string(const char* begin, const char* limit) {
    StringScan scan;
    const char* at = begin;
    while (true) {
        at = find_string_stop(at, limit);
        if (at == limit) return std::nullopt;
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            scan.content = std::string_view(begin, static_cast<size_t>(at - begin));
            return scan;
        }
        if (c < 0x20) return std::nullopt;
        scan.escaped = true;
        at += 2;
        if (at > limit) return std::nullopt;
    }
}

// A member printed in place of (or beside) an object's own.
struct Member {
    std::string_view key;
    std::function<void(Printer&, size_t depth)> print;
};

// One member of an entry as printed: its key and where its value lies.
struct PrintedMember {
    std::string_view key;
    size_t begin = 0;
    size_t end = 0;
};

// What the walk took from an entry of `sessions`.
struct EntryFacts {
    bool is_object = false;
    std::optional<std::string_view> id;
    std::optional<std::string_view> parent_session_id;
    std::optional<std::string_view> first_prompt;
    std::optional<uint64_t> turns;
    std::vector<PrintedMember> members;

    void clear() {
        is_object = false;
        id = parent_session_id = first_prompt = std::nullopt;
        turns = std::nullopt;
        members.clear();
    }
};

// One walk over the parsed text, printing what it passes through. Every
// step answers false when the text is not in the store's own form.
class Walk {
public:
    Walk(Printer& printer, const char* limit) : m_printer(printer), m_limit(limit) {}

    bool value(od::value& value, size_t depth) {
        od::json_type type;
        if (value.type().get(type)) return false;
        switch (type) {
        case od::json_type::object: {
            od::object object;
            if (value.get_object().get(object)) return false;
            m_printer.put('{');
            size_t count = 0;
            const bool walked = each_member(object, [&](std::string_view key, od::value& member) {
                m_printer.key(key, depth + 1, count++ == 0);
                return this->value(member, depth + 1);
            });
            m_printer.close('}', depth, count == 0);
            return walked;
        }
        case od::json_type::array: {
            od::array array;
            if (value.get_array().get(array)) return false;
            m_printer.put('[');
            size_t count = 0;
            const bool walked = each_item(array, [&](od::value& item) {
                m_printer.item(depth + 1, count++ == 0);
                return this->value(item, depth + 1);
            });
            m_printer.close(']', depth, count == 0);
            return walked;
        }
        case od::json_type::string: {
            std::string_view text;
            if (!string(value, text)) return false;
            m_printer.text(text);
            return true;
        }
        case od::json_type::number: {
            std::optional<uint64_t> unused;
            return number(value, unused);
        }
        case od::json_type::boolean: {
            bool flag = false;
            if (value.get_bool().get(flag)) return false;
            m_printer.put(flag ? "true" : "false");
            return true;
        }
        case od::json_type::null: {
            bool null = false;
            if (value.is_null().get(null) || !null) return false;
            m_printer.put("null");
            return true;
        }
        }
        return false;
    }

    // An integer, printed; `unsigned_value` gets it when it is not negative.
    // Fractions are declined: the general printer has its own form for them.
    bool number(od::value& value, std::optional<uint64_t>& unsigned_value) {
        od::number_type type;
        if (value.get_number_type().get(type)) return false;
        if (type == od::number_type::signed_integer) {
            int64_t number = 0;
            if (value.get_int64().get(number)) return false;
            if (number >= 0) unsigned_value = static_cast<uint64_t>(number);
            m_printer.integer(number);
            return true;
        }
        if (type == od::number_type::unsigned_integer) {
            uint64_t number = 0;
            if (value.get_uint64().get(number)) return false;
            unsigned_value = number;
            m_printer.integer(number);
            return true;
        }
        return false;
    }

    bool string(od::value& value, std::string_view& text) {
        const std::string_view token = value.raw_json_token();
        if (token.empty() || token.front() != '"') return false;
        const std::optional<StringScan> scan = scan_string(token.data() + 1, m_limit);
        if (!scan) return false;
        if (scan->escaped) return !value.get_string().get(text);
        simdjson::ondemand::raw_json_string raw;
        if (value.get_raw_json_string().get(raw)) return false;
        text = scan->content;
        return true;
    }

    // Each member of an object in order, checking that the keys ascend.
    template <typename OnMember>
    bool each_member(od::object& object, OnMember&& member) {
        bool first = true;
        std::string_view previous;
        for (auto result : object) {
            od::field field;
            if (std::move(result).get(field)) return false;
            std::string_view key;
            if (!field_key(field, key)) return false;
            if (!first && !(previous < key)) return false;
            if (!member(key, field.value())) return false;
            first = false;
            previous = key;
        }
        return true;
    }

    template <typename OnItem>
    bool each_item(od::array& array, OnItem&& item) {
        for (auto result : array) {
            od::value element;
            if (std::move(result).get(element)) return false;
            if (!item(element)) return false;
        }
        return true;
    }

    // An entry of `sessions`: printed like any value, with what the store
    // reads of it kept in `facts`.
    bool entry(od::value& value, EntryFacts& facts) {
        facts.clear();
        od::json_type type;
        if (value.type().get(type)) return false;
        if (type != od::json_type::object) return this->value(value, k_entry_depth);
        facts.is_object = true;
        od::object object;
        if (value.get_object().get(object)) return false;
        m_printer.put('{');
        const bool walked = each_member(object, [&](std::string_view key, od::value& member) {
            m_printer.key(key, k_entry_depth + 1, facts.members.empty());
            const size_t begin = m_printer.size();
            if (!entry_member(key, member, facts)) return false;
            facts.members.push_back({key, begin, m_printer.size()});
            return true;
        });
        m_printer.close('}', k_entry_depth, facts.members.empty());
        return walked;
    }

private:
    bool entry_member(std::string_view key, od::value& member, EntryFacts& facts) {
        std::optional<std::string_view>* text_fact = key == "id"                  ? &facts.id
                                                     : key == "parent_session_id" ? &facts.parent_session_id
                                                     : key == "first_prompt"      ? &facts.first_prompt
                                                                                  : nullptr;
        od::json_type type;
        if (member.type().get(type)) return false;
        if (text_fact && type == od::json_type::string) {
            std::string_view text;
            if (!string(member, text)) return false;
            m_printer.text(text);
            *text_fact = text;
            return true;
        }
        if (key == "turns" && type == od::json_type::number) return number(member, facts.turns);
        return value(member, k_entry_depth + 1);
    }

    bool field_key(od::field& field, std::string_view& key) {
        const std::optional<StringScan> scan = scan_string(field.key().raw(), m_limit);
        if (!scan) return false;
        if (scan->escaped) return !field.unescaped_key().get(key);
        key = scan->content;
        return true;
    }

    Printer& m_printer;
    const char* m_limit;
};

// The unescaped content of a string the print check took: the canonical
// escapes only (\" \\ \b \f \n \r \t and \u00XX for other control bytes).
std::string unescaped(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            text.push_back(raw[i]);
            continue;
        }
        const char kind = raw[++i];
        switch (kind) {
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'u': {
            const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
            text.push_back(static_cast<char>(hex(raw[i + 3]) * 16 + hex(raw[i + 4])));
            i += 4;
            break;
        }
        default: text.push_back(kind);
        }
    }
    return text;
}

// What an update takes from an entry of `sessions`; views into the text,
// or into `storage` for a string that had escapes.
struct CheckedEntry : EntryFacts {
    std::deque<std::string> storage;

    void clear() {
        EntryFacts::clear();
        storage.clear();
    }
};

// Checks in one pass over the bytes that a text is exactly the store's
// pretty print of what it holds: two spaces a level, keys in strictly
// ascending byte order, integers as the only numbers, the printer's escapes
// and nothing else. The caller has checked that the text is UTF-8. Anything
// else is declined, to be read the general way.
class PrintCheck {
public:
    explicit PrintCheck(std::string_view text) : m_text(text) {}

    size_t position() const { return m_at; }
    bool at_end() const { return m_at == m_text.size(); }
    std::string_view text() const { return m_text; }

    bool take(char c) {
        if (m_at >= m_text.size() || m_text[m_at] != c) return false;
        ++m_at;
        return true;
    }
    bool next_is(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }

    // A line feed and the indentation of `depth`.
    bool line(size_t depth) {
        static constexpr std::string_view k_blanks = "                                                                ";
        const size_t width = depth * 2;
        if (width > k_blanks.size() || m_text.size() - m_at < width + 1 || m_text[m_at] != '\n') return false;
        if (std::memcmp(m_text.data() + m_at + 1, k_blanks.data(), width) != 0) return false;
        m_at += width + 1;
        return true;
    }

    // A string; `raw` is its content as it stands, `escaped` tells whether it has escapes.
    bool string(std::string_view& raw, bool& escaped) {
        if (!take('"')) return false;
        const char* const begin = m_text.data() + m_at;
        const char* const limit = m_text.data() + m_text.size();
        const char* at = begin;
        escaped = false;
        while (true) {
            at = find_string_stop(at, limit);
            if (at == limit) return false;
            if (*at == '"') break;
            if (*at != '\\' || limit - at < 2) return false;
            escaped = true;
            const char kind = at[1];
            if (kind == '"' || kind == '\\' || kind == 'b' || kind == 'f' || kind == 'n' || kind == 'r' || kind == 't') {
                at += 2;
                continue;
            }
            // \u00XX, lowercase, for a control byte without a short escape.
            if (kind != 'u' || limit - at < 6 || at[2] != '0' || at[3] != '0' || (at[4] != '0' && at[4] != '1')) return false;
            const char low = at[5];
            const bool hex = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
            const int value = (at[4] - '0') * 16 + (low <= '9' ? low - '0' : low - 'a' + 10);
            if (!hex || value == '\b' || value == '\t' || value == '\n' || value == '\f' || value == '\r') return false;
            at += 6;
        }
        raw = std::string_view(begin, static_cast<size_t>(at - begin));
        m_at = static_cast<size_t>(at - m_text.data()) + 1;
        return true;
    }

    // A string's content, unescaped into `storage` when it has escapes.
    bool text_value(std::string_view& content, std::deque<std::string>& storage) {
        bool escaped = false;
        if (!string(content, escaped)) return false;
        if (escaped) content = storage.emplace_back(unescaped(content));
        return true;
    }

    // An integer as the printer writes it; `unsigned_value` gets it when it
    // is not negative. Fractions, exponents and "-0" are declined.
    bool number(std::optional<uint64_t>& unsigned_value) {
        const size_t begin = m_at;
        const bool negative = take('-');
        const size_t digits = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
        if (m_at == digits || (m_text[digits] == '0' && m_at - digits > 1)) return false;
        if (m_at < m_text.size() && (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E')) return false;
        const char* first = m_text.data() + begin;
        const char* last = m_text.data() + m_at;
        if (negative) {
            int64_t value = 0;
            const auto parsed = std::from_chars(first, last, value);
            return parsed.ec == std::errc() && parsed.ptr == last && value != 0;
        }
        uint64_t value = 0;
        const auto parsed = std::from_chars(first, last, value);
        if (parsed.ec != std::errc() || parsed.ptr != last) return false;
        unsigned_value = value;
        return true;
    }

    bool literal(std::string_view word) {
        if (m_text.compare(m_at, word.size(), word) != 0) return false;
        m_at += word.size();
        return true;
    }

    // Any value at `depth`.
    bool value(size_t depth) {
        if (m_at >= m_text.size() || depth > k_deepest) return false;
        switch (m_text[m_at]) {
        case '{': {
            ++m_at;
            if (take('}')) return true;
            KeyOrder order;
            bool first = true;
            do {
                std::string_view key;
                if (!line(depth + 1) || !ordered_key(key, order, first) || !take(':') || !take(' ') || !value(depth + 1))
                    return false;
                first = false;
            } while (take(','));
            return line(depth) && take('}');
        }
        case '[': {
            ++m_at;
            if (take(']')) return true;
            do {
                if (!line(depth + 1) || !value(depth + 1)) return false;
            } while (take(','));
            return line(depth) && take(']');
        }
        case '"': {
            std::string_view raw;
            bool escaped = false;
            return string(raw, escaped);
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            std::optional<uint64_t> unused;
            return number(unused);
        }
        }
    }

    // The last key of an object: a view into the text, or into `held` for
    // one that had escapes.
    struct KeyOrder {
        std::string_view last;
        std::string held;
    };

    // A key greater than the one before it; an escaped key's view is into
    // `order`, good until the next key.
    bool ordered_key(std::string_view& key, KeyOrder& order, bool first) {
        bool escaped = false;
        if (!string(key, escaped)) return false;
        if (escaped) {
            std::string own = unescaped(key);
            if (!first && !(order.last < std::string_view(own))) return false;
            order.held = std::move(own);
            order.last = order.held;
            key = order.last;
            return true;
        }
        if (!first && !(order.last < key)) return false;
        order.last = key;
        return true;
    }

    // An entry of `sessions`, with what an update reads of it kept in `facts`.
    bool entry(CheckedEntry& facts) {
        facts.clear();
        if (!next_is('{')) return value(k_entry_depth);
        facts.is_object = true;
        ++m_at;
        if (take('}')) return true;
        KeyOrder order;
        do {
            std::string_view key;
            if (!line(k_entry_depth + 1) || !ordered_key(key, order, facts.members.empty()) || !take(':') || !take(' '))
                return false;
            const std::string_view stable_key = is_inside(key) ? key : std::string_view(facts.storage.emplace_back(key));
            const size_t begin = m_at;
            if (!entry_member(stable_key, facts)) return false;
            facts.members.push_back({stable_key, begin, m_at});
        } while (take(','));
        return line(k_entry_depth) && take('}');
    }

private:
    static constexpr size_t k_deepest = 64;

    bool is_inside(std::string_view view) const {
        return view.data() >= m_text.data() && view.data() + view.size() <= m_text.data() + m_text.size();
    }

    bool entry_member(std::string_view key, CheckedEntry& facts) {
        std::optional<std::string_view>* text_fact = key == "id"                  ? &facts.id
                                                     : key == "parent_session_id" ? &facts.parent_session_id
                                                     : key == "first_prompt"      ? &facts.first_prompt
                                                                                  : nullptr;
        if (text_fact && next_is('"')) {
            std::string_view content;
            if (!text_value(content, facts.storage)) return false;
            *text_fact = content;
            return true;
        }
        if (key == "turns" && m_at < m_text.size() && (next_is('-') || (m_text[m_at] >= '0' && m_text[m_at] <= '9'))) {
            return number(facts.turns);
        }
        return value(k_entry_depth + 1);
    }

    std::string_view m_text;
    size_t m_at = 0;
};

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

Member text_member(std::string_view key, std::string_view text) {
    return {key, [text](Printer& printer, size_t) { printer.outside_text(text); }};
}

Member count_member(std::string_view key, uint64_t count) {
    return {key, [count](Printer& printer, size_t) { printer.integer(count); }};
}

// An entry object at `depth` from `own` members (printed already) and
// `given` ones, both in ascending key order; a given member replaces the
// own one of its key.
void print_entry(Printer& printer, std::span<const std::pair<std::string_view, std::string_view>> own,
                 std::span<const Member> given, size_t depth) {
    printer.put('{');
    bool first = true;
    auto next_own = own.begin();
    auto next_given = given.begin();
    while (next_own != own.end() || next_given != given.end()) {
        const bool take_given = next_given != given.end() && (next_own == own.end() || next_given->key <= next_own->first);
        if (take_given) {
            if (next_own != own.end() && next_own->first == next_given->key) ++next_own;
            printer.key(next_given->key, depth + 1, first);
            next_given->print(printer, depth + 1);
            ++next_given;
        } else {
            printer.key(next_own->first, depth + 1, first);
            printer.put(next_own->second);
            ++next_own;
        }
        first = false;
    }
    printer.close('}', depth, first);
}

void print_new_entry(Printer& printer, const SessionIndexUpdate& update) {
    const Member members[] = {
        text_member("created_at", update.date),
        text_member("first_prompt", update.first_prompt.value_or("")),
        text_member("forked_from_turn_id", update.forked_from_turn_id.value_or("")),
        text_member("id", update.session_id),
        text_member("parent_session_id", update.parent_session_id.value_or("")),
        count_member("turns", update.turns_to_add),
        text_member("updated_at", update.date),
    };
    print_entry(printer, {}, members, k_entry_depth);
}

// The parser and its buffers, kept from one text to the next.
struct ReaderState {
    od::parser parser;
    od::document document;
    simdjson::padded_string copy;
    const char* limit = nullptr;

    // Parses the text in place when its spare capacity covers the padding,
    // else a padded copy of it. The root object, when the text is one.
    bool open(const std::string& text, od::object& root) {
        const char* data = text.data();
        size_t capacity = text.capacity();
        if (capacity - text.size() < simdjson::SIMDJSON_PADDING) {
            copy = simdjson::padded_string(text);
            data = copy.data();
            capacity = text.size() + simdjson::SIMDJSON_PADDING;
        }
        limit = data + text.size();
        od::json_type type;
        return !parser.iterate(simdjson::padded_string_view(data, text.size(), capacity)).get(document) &&
               !document.type().get(type) && type == od::json_type::object && !document.get_object().get(root);
    }

    // True once the walk has passed the last token: nothing follows the root.
    bool at_end() {
        const char* location = nullptr;
        return document.current_location().get(location) == simdjson::OUT_OF_BOUNDS;
    }

    // Lets go of a large copy; the parser's own buffers stay for the next text.
    void done() { copy = simdjson::padded_string(); }
};

bool is_array(od::value& value) {
    od::json_type type;
    return !value.type().get(type) && type == od::json_type::array;
}

// The update's entry text, from the members of the entry as they stand in
// the file.
std::string updated_entry(std::string_view text_walked, const CheckedEntry& facts, const SessionIndexUpdate& update) {
    std::vector<std::pair<std::string_view, std::string_view>> own;
    own.reserve(facts.members.size());
    for (const PrintedMember& member : facts.members) {
        own.emplace_back(member.key, text_walked.substr(member.begin, member.end - member.begin));
    }
    std::vector<Member> given;
    if (update.first_prompt && (!facts.first_prompt || facts.first_prompt->empty())) {
        given.push_back(text_member("first_prompt", *update.first_prompt));
    }
    given.push_back(
        count_member("turns", facts.turns ? saturating_add(*facts.turns, update.turns_to_add) : update.turns_to_add));
    given.push_back(text_member("updated_at", update.date));
    std::string text;
    Printer printer = Printer::into(text, Style::pretty);
    print_entry(printer, own, given, k_entry_depth);
    return text;
}

std::string new_entry(const SessionIndexUpdate& update) {
    std::string text;
    Printer printer = Printer::into(text, Style::pretty);
    print_new_entry(printer, update);
    return text;
}

// Where the update goes in a text that is its own print: the bytes from
// `begin` to `end` (the entry, or nothing where a new one goes) become `text`.
struct UpdatePlace {
    size_t begin = 0;
    size_t end = 0;
    std::string text;
    IndexedParent parent;
};

IndexedParent parent_in(std::optional<std::string_view> parent) {
    if (!parent || parent->empty()) return {};
    return {std::string(*parent)};
}

} // namespace

struct SessionIndexReader::State : ReaderState {};

SessionIndexReader::SessionIndexReader() : m_state(std::make_unique<State>()) {}
SessionIndexReader::~SessionIndexReader() = default;

bool SessionIndexReader::append_sessions(const std::string& index_text, std::string& out) {
    od::object root;
    const bool opened = m_state->open(index_text, root);
    const size_t mark = out.size();
    bool taken = opened;
    if (opened) {
        // The compact list is shorter than the pretty file; the rest is
        // room for what the caller closes the reply with.
        out.reserve(mark + index_text.size() + 16);
        Printer quiet = Printer::quiet();
        Printer compact = Printer::into(out, Style::compact);
        Walk checking(quiet, m_state->limit);
        Walk listing(compact, m_state->limit);
        bool listed = false;
        taken = checking.each_member(root, [&](std::string_view key, od::value& member) {
            if (key != k_sessions_key) return checking.value(member, 1);
            listed = true;
            return is_array(member) && listing.value(member, 0);
        });
        taken = taken && listed && m_state->at_end();
    }
    m_state->done();
    if (!taken) out.resize(mark);
    return taken;
}

std::optional<IndexedParent> SessionIndexReader::parent_of(const std::string& index_text, std::string_view session_id) {
    std::optional<std::pair<bool, IndexedParent>> found = lookup(index_text, session_id);
    if (!found) return std::nullopt;
    return std::move(found->second);
}

std::optional<bool> SessionIndexReader::has_entry(const std::string& index_text, std::string_view session_id) {
    const std::optional<std::pair<bool, IndexedParent>> found = lookup(index_text, session_id);
    if (!found) return std::nullopt;
    return found->first;
}

std::optional<std::pair<bool, IndexedParent>> SessionIndexReader::lookup(const std::string& index_text,
                                                                        std::string_view session_id) {
    od::object root;
    std::optional<std::pair<bool, IndexedParent>> answer;
    if (m_state->open(index_text, root)) {
        Printer quiet = Printer::quiet();
        Walk walk(quiet, m_state->limit);
        EntryFacts facts;
        bool found = false;
        bool listed = false;
        IndexedParent parent;
        const bool taken = walk.each_member(root, [&](std::string_view key, od::value& member) {
            if (key != k_sessions_key) return walk.value(member, 1);
            listed = true;
            od::array sessions;
            if (!is_array(member) || member.get_array().get(sessions)) return false;
            return walk.each_item(sessions, [&](od::value& entry) {
                if (!walk.entry(entry, facts)) return false;
                if (!found && facts.id == session_id) {
                    found = true;
                    parent = parent_in(facts.parent_session_id);
                }
                return true;
            });
        });
        if (taken && listed && m_state->at_end()) answer.emplace(found, std::move(parent));
    }
    m_state->done();
    return answer;
}

std::optional<std::vector<std::string>> SessionIndexReader::entry_ids(const std::string& index_text) {
    od::object root;
    std::optional<std::vector<std::string>> answer;
    if (m_state->open(index_text, root)) {
        Printer quiet = Printer::quiet();
        Walk walk(quiet, m_state->limit);
        EntryFacts facts;
        std::vector<std::string> ids;
        bool listed = false;
        const bool taken = walk.each_member(root, [&](std::string_view key, od::value& member) {
            if (key != k_sessions_key) return walk.value(member, 1);
            listed = true;
            od::array sessions;
            if (!is_array(member) || member.get_array().get(sessions)) return false;
            return walk.each_item(sessions, [&](od::value& entry) {
                if (!walk.entry(entry, facts)) return false;
                if (facts.id) ids.emplace_back(*facts.id);
                return true;
            });
        });
        if (taken && listed && m_state->at_end()) answer = std::move(ids);
    }
    m_state->done();
    return answer;
}

std::optional<IndexedParent> SessionIndexReader::update(std::string& index_text, const SessionIndexUpdate& update) {
    // One pass over the bytes checks that the file is the store's own print,
    // so the update may change only its entry's bytes.
    if (!simdjson::validate_utf8(index_text.data(), index_text.size())) return std::nullopt;
    PrintCheck check(index_text);
    CheckedEntry facts;
    std::optional<UpdatePlace> found;
    bool listed = false;
    const auto sessions = [&]() {
        listed = true;
        if (!check.take('[')) return false;
        size_t count = 0;
        // A new entry goes after the last one, or into the empty array.
        size_t after_last = check.position();
        if (!check.take(']')) {
            do {
                if (!check.line(k_entry_depth)) return false;
                const size_t begin = check.position();
                if (!check.entry(facts)) return false;
                after_last = check.position();
                ++count;
                if (!found && facts.is_object && facts.id == update.session_id) {
                    found = UpdatePlace{begin, after_last, updated_entry(check.text(), facts, update),
                                        parent_in(facts.parent_session_id)};
                }
            } while (check.take(','));
            if (!check.line(1) || !check.take(']')) return false;
        }
        if (!found) {
            // ",\n    {…}" after the last entry; "\n    {…}\n  " inside "[]".
            std::string piece;
            Printer added = Printer::into(piece, Style::pretty);
            added.item(k_entry_depth, count == 0);
            piece.append(new_entry(update));
            if (count == 0) {
                added.close(' ', 1, false);
                piece.pop_back();
            }
            found = UpdatePlace{after_last, after_last, std::move(piece), parent_in(update.parent_session_id)};
        }
        return true;
    };
    bool taken = check.take('{') && !check.take('}');
    if (taken) {
        PrintCheck::KeyOrder order;
        bool first = true;
        do {
            std::string_view key;
            taken = check.line(1) && check.ordered_key(key, order, first) && check.take(':') && check.take(' ') &&
                    (key == k_sessions_key ? sessions() : check.value(1));
            first = false;
        } while (taken && check.take(','));
        taken = taken && check.line(0) && check.take('}') && check.at_end() && listed;
    }
    if (!taken || !found) return std::nullopt;
    index_text.replace(found->begin, found->end - found->begin, found->text);
    return std::move(found->parent);
}

} // namespace kelo
