/*
 * Reads JSON objects without building a Json tree and can print what it passes in compact or
 * two-space form. Walk steps through simdjson's parse and feeds a JsonTextPrinter, while
 * PrintCheck goes over the bytes themselves and takes nothing but an exact pretty print. Both
 * decline fractions and keys out of order by answering false, and the first false ends the work on
 * that text. JsonTextReader opens a text, walks the root's members, checks that nothing follows
 * and then drops its copy. The views handed to callbacks point into the text, the parser's buffers
 * or the item's own storage.
 */
#include "common/json_text.h"

#include <charconv>
#include <cstring>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json.h"

namespace kelo {

// The spare capacity a text needs behind its last byte for State::open to parse it in place; with
// less it is copied first.
const size_t k_json_text_padding = simdjson::SIMDJSON_PADDING;

namespace {

namespace od = simdjson::ondemand;

// Where the first byte of [at, limit) that ends a plain run lies: a quote,
// a backslash or a control character; `limit` when there is none.
const char* find_string_stop(const char* at, const char* limit) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i highest_control = _mm_set1_epi8(0x1f);
    // Whole blocks of 16 only, so that the load never reads past `limit`; the loop below takes the
    // remaining bytes, or all of them without SSE2.
    while (limit - at >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // A byte is a control character when max(byte, 0x1f) is 0x1f.
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
            _mm_cmpeq_epi8(_mm_max_epu8(block, highest_control), highest_control));
        // Bit i of the mask stands for byte i of the block, so the lowest set bit is the first
        // stop: a mask of 0b101000 gives at + 3.
        const int mask = _mm_movemask_epi8(stops);
        if (mask != 0) return at + __builtin_ctz(static_cast<unsigned>(mask));
        at += 16;
    }
#endif
    for (; at < limit; ++at) {
        // Unsigned, because as signed chars the bytes of multi-byte UTF-8 characters would be
        // negative and count as control characters.
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\' || c < 0x20) return at;
    }
    return limit;
}

// The content of a JSON string from just after its opening quote. The
// parser has found where every string ends but checks its content only when
// it unescapes it; a string without escapes is taken as it stands, after the
// check for raw control characters that the JSON grammar refuses.
struct StringScan {
    // The bytes between the quotes, with any escapes still in them; usable as text only when
    // `escaped` is false.
    std::string_view content;
    bool escaped = false;
};

// Gives nothing when no closing quote comes before `limit` or when a raw control character is
// inside.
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
        // A backslash as the last byte before `limit` puts `at` one past it, which the equality
        // test above would miss.
        if (at > limit) return std::nullopt;
    }
}

// One walk over the parsed text, printing what it passes through. Every
// step answers false when the text is not in the printer's own form.
class Walk {
public:
    // `limit` is the end of the text in the buffer that was parsed, which may be the padded copy;
    // the string scans stop there.
    Walk(JsonTextPrinter& printer, const char* limit) : m_printer(printer), m_limit(limit) {}

    // Prints while it checks, so after false the printer's output is cut off somewhere in the
    // middle and the caller has to drop it. `depth` is the level of the value itself and serves
    // the indentation alone.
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
                // The count is raised as the key is printed, so it is 0 for the first member,
                // which gets no comma, and still 0 at the close of an empty object.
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
            // An error and an answer of "not null" both decline the text.
            if (value.is_null().get(null) || !null) return false;
            m_printer.put("null");
            return true;
        }
        }
        return false;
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
            // Strictly ascending also refuses a repeated key: after "b", both "a" and another "b"
            // end the walk. The first key has nothing to be compared with, and an empty one would
            // otherwise fail against the empty `previous`.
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

    // An item of the asked array at `depth`: printed like any value, with
    // the texts and counts of an object's members kept in `item`.
    bool item(od::value& value, size_t depth, JsonItem& item) {
        // The same item is filled again for each element, so what is left from the one before must
        // go first. A value that is no object leaves it empty with is_object false.
        item.clear();
        od::json_type type;
        if (value.type().get(type)) return false;
        if (type != od::json_type::object) return this->value(value, depth);
        item.is_object = true;
        od::object object;
        if (value.get_object().get(object)) return false;
        m_printer.put('{');
        const bool walked = each_member(object, [&](std::string_view key, od::value& member) {
            // The member is added after its key is printed, so an empty list marks the first one.
            m_printer.key(key, depth + 1, item.members.empty());
            // `taken` stays good to the end of this call, because nested values go through
            // value(), which adds nothing to item.members. The positions `begin` and `end` are not
            // set here; PrintCheck::item sets them.
            JsonItemMember& taken = item.members.emplace_back(JsonItemMember{.key = key});
            od::json_type member_type;
            if (member.type().get(member_type)) return false;
            if (member_type == od::json_type::string) {
                std::string_view text;
                if (!string(member, text)) return false;
                m_printer.text(text);
                taken.text = text;
                return true;
            }
            if (member_type == od::json_type::number) return number(member, taken.count);
            return this->value(member, depth + 1);
        });
        // Members are added before their values are read, so the list is empty here only when no
        // member was reached.
        m_printer.close('}', depth, item.members.empty());
        return walked;
    }

private:
    // An integer, printed; `unsigned_value` gets it when it is not negative.
    // Fractions are declined: the printer has its own form for them.
    bool number(od::value& value, std::optional<uint64_t>& unsigned_value) {
        od::number_type type;
        if (value.get_number_type().get(type)) return false;
        // simdjson reports integers that fit int64_t as signed, positive ones too, and those from
        // 2^63 up as unsigned. So 5 comes through here and 9223372036854775808 through the next
        // branch, and both reach `unsigned_value`; -5 is printed but leaves it unset.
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

    // The text is a view into the parsed buffer for a plain string and into the parser's string
    // buffer for one with escapes; neither outlives the next parse.
    bool string(od::value& value, std::string_view& text) {
        const std::string_view token = value.raw_json_token();
        if (token.empty() || token.front() != '"') return false;
        // The token starts at its opening quote, which the scan must not see, or it would take it
        // for the closing one.
        const std::optional<StringScan> scan = scan_string(token.data() + 1, m_limit);
        if (!scan) return false;
        if (scan->escaped) return !value.get_string().get(text);
        // `raw` itself is not used: reading it moves the parser on past the string, which looking
        // at the token does not do.
        od::raw_json_string raw;
        if (value.get_raw_json_string().get(raw)) return false;
        text = scan->content;
        return true;
    }

    bool field_key(od::field& field, std::string_view& key) {
        // raw() already points behind the opening quote, so nothing is added here, unlike in
        // string().
        const std::optional<StringScan> scan = scan_string(field.key().raw(), m_limit);
        if (!scan) return false;
        if (scan->escaped) return !field.unescaped_key().get(key);
        key = scan->content;
        return true;
    }

    JsonTextPrinter& m_printer;
    const char* m_limit;
};

// False also when the parser reports an error for the value's type.
bool is_array(od::value& value) {
    od::json_type type;
    return !value.type().get(type) && type == od::json_type::array;
}

// The unescaped content of a string the pretty check took: the printer's
// escapes only (\" \\ \b \f \n \r \t and \u00XX for other control bytes).
std::string unescaped(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            text.push_back(raw[i]);
            continue;
        }
        // Nothing is bounds-checked in this loop: PrintCheck::string has made sure that a
        // backslash is followed by a known kind, and "u" by four digits.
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
            // Stops on the last digit, since the loop's own step moves past it.
            i += 4;
            break;
        }
        // What is left is the quote and the backslash, which stand for themselves.
        default: text.push_back(kind);
        }
    }
    return text;
}

// Checks in one pass over the bytes that a text is exactly the pretty print
// of what it holds: two spaces a level, keys in strictly ascending byte
// order, integers as the only numbers, the printer's escapes and nothing
// else. The caller has checked that the text is UTF-8.
class PrintCheck {
public:
    explicit PrintCheck(std::string_view text) : m_text(text) {}

    // A byte offset into the text. Checks that fail part-way do not put it back, so after such a
    // false the position means nothing and the caller must give up.
    size_t position() const { return m_at; }
    bool at_end() const { return m_at == m_text.size(); }

    bool take(char c) {
        if (m_at >= m_text.size() || m_text[m_at] != c) return false;
        ++m_at;
        return true;
    }
    bool next_is(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }

    // A line feed and the indentation of `depth`.
    bool line(size_t depth) {
        // Indentation wider than this is declined, which also bounds how deep a text can be
        // followed.
        static constexpr std::string_view k_blanks = "                                                                ";
        const size_t width = depth * 2;
        // m_at never passes the end, so the subtraction cannot wrap, and the length test keeps the
        // comparison below inside the text. For depth 2 it asks for a line feed and four blanks
        // and then moves on by 5.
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
            // The stop is no quote, so it is a backslash or a raw control character. The latter is
            // declined, and so is a backslash with nothing behind it.
            if (*at != '\\' || limit - at < 2) return false;
            escaped = true;
            const char kind = at[1];
            // The escape \/ is valid JSON but is not listed, because the printer writes a plain
            // slash.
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
        // One past the closing quote, which `raw` leaves out.
        m_at = static_cast<size_t>(at - m_text.data()) + 1;
        return true;
    }

    // An integer as the printer writes it; `unsigned_value` gets it when it
    // is not negative. Fractions, exponents and "-0" are declined.
    bool number(std::optional<uint64_t>& unsigned_value) {
        const size_t begin = m_at;
        const bool negative = take('-');
        const size_t digits = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
        // Declines a lone "-" and leading zeros such as "007"; a single "0" passes.
        if (m_at == digits || (m_text[digits] == '0' && m_at - digits > 1)) return false;
        if (m_at < m_text.size() && (m_text[m_at] == '.' || m_text[m_at] == 'e' || m_text[m_at] == 'E')) return false;
        const char* first = m_text.data() + begin;
        const char* last = m_text.data() + m_at;
        if (negative) {
            int64_t value = 0;
            const auto parsed = std::from_chars(first, last, value);
            // Zero after a minus sign is "-0", which is declined. A number below the int64_t range
            // makes from_chars report an error and is declined too.
            return parsed.ec == std::errc() && parsed.ptr == last && value != 0;
        }
        uint64_t value = 0;
        const auto parsed = std::from_chars(first, last, value);
        // Above 18446744073709551615 from_chars reports a range error, so the number is declined
        // and never wraps.
        if (parsed.ec != std::errc() || parsed.ptr != last) return false;
        unsigned_value = value;
        return true;
    }

    // Any value at `depth`.
    bool value(size_t depth) {
        // A text that ends where a value should start is declined here, before the byte is read.
        if (m_at >= m_text.size() || depth > k_deepest) return false;
        switch (m_text[m_at]) {
        case '{': {
            ++m_at;
            // An empty object has to be "{}" with nothing between; with blanks or a line feed
            // inside, the loop below fails at its first key.
            if (take('}')) return true;
            KeyOrder order;
            bool first = true;
            do {
                std::string_view key;
                // The order follows the print: line feed and indentation, key, colon, one blank,
                // value. A comma before the closing brace fails here as well, since a key must
                // follow it.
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
        // Everything else is tried as a number, which declines what has no digits.
        default: {
            std::optional<uint64_t> unused;
            return number(unused);
        }
        }
    }

    // The last key of an object: a view into the text, or into `held` for
    // one that had escapes.
    struct KeyOrder {
        // Views the text for a plain key and `held` for an escaped one, so a KeyOrder must not be
        // copied or moved while `last` is in use.
        std::string_view last;
        std::string held;
    };

    // A key greater than the one before it; an escaped key's view is into
    // `order`, good until the next key.
    bool ordered_key(std::string_view& key, KeyOrder& order, bool first) {
        bool escaped = false;
        if (!string(key, escaped)) return false;
        if (escaped) {
            // Keys are ordered by what they hold, not by how they are written: a line feed (0x0a)
            // sorts before "A" (0x41), though its escape starts with a backslash (0x5c).
            std::string own = unescaped(key);
            if (!first && !(order.last < std::string_view(own))) return false;
            // Comes after the comparison, because order.last may still view the old content of
            // `held`.
            order.held = std::move(own);
            order.last = order.held;
            key = order.last;
            return true;
        }
        if (!first && !(order.last < key)) return false;
        order.last = key;
        return true;
    }

    // An item of the asked array at `depth`, with the texts and counts of an
    // object's members and where their values stand kept in `item`.
    bool item(size_t depth, JsonItem& item) {
        item.clear();
        // Values that are no objects are checked but leave the item without members and with
        // is_object false.
        if (!next_is('{')) return value(depth);
        item.is_object = true;
        ++m_at;
        if (take('}')) return true;
        KeyOrder order;
        do {
            std::string_view key;
            if (!line(depth + 1) || !ordered_key(key, order, item.members.empty()) || !take(':') || !take(' '))
                return false;
            // An escaped key views order.held, which the next escaped key replaces, so it is
            // copied into the item. The storage is a deque because adding to its end leaves
            // earlier strings where they are, and the members keep views of them.
            const std::string_view stable_key = is_inside(key) ? key : std::string_view(item.storage.emplace_back(key));
            // `begin` is the offset of the value's first byte and `end` the one past its last: a
            // value 12 that starts at byte 40 gets 40 and 42.
            JsonItemMember taken{.key = stable_key, .begin = m_at};
            if (!item_member(depth + 1, taken, item.storage)) return false;
            taken.end = m_at;
            item.members.push_back(taken);
        } while (take(','));
        return line(depth) && take('}');
    }

private:
    static constexpr size_t k_deepest = 64;

    bool literal(std::string_view word) {
        // compare() shortens the range at the end of the text, so a cut-off "tru" is a mismatch
        // and no overrun. What follows the word is left to the caller's next step, which declines
        // "truex".
        if (m_text.compare(m_at, word.size(), word) != 0) return false;
        m_at += word.size();
        return true;
    }

    // Tells a key that views the text from one that views a KeyOrder's `held`.
    bool is_inside(std::string_view view) const {
        return view.data() >= m_text.data() && view.data() + view.size() <= m_text.data() + m_text.size();
    }

    // Fills `text` for a string and `count` for an integer that is not negative. For other values
    // both stay unset, and the member's positions are all that tells where the value stands.
    bool item_member(size_t depth, JsonItemMember& member, std::deque<std::string>& storage) {
        if (next_is('"')) {
            std::string_view content;
            bool escaped = false;
            if (!string(content, escaped)) return false;
            member.text = escaped ? std::string_view(storage.emplace_back(unescaped(content))) : content;
            return true;
        }
        if (next_is('-') || (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9')) {
            return number(member.count);
        }
        return value(depth);
    }

    std::string_view m_text;
    // Never greater than the size of the text; every step checks the bytes it takes before moving
    // on.
    size_t m_at = 0;
};

} // namespace

void JsonTextPrinter::text(std::string_view text) {
    // Without an output the bytes need not be scanned at all.
    if (!m_out) return;
    static constexpr char k_hex[] = "0123456789abcdef";
    put('"');
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (true) {
        // Runs without special bytes are put in one piece. Bytes from 0x80 up pass through
        // unchecked, so the text must already be valid UTF-8.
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

// For texts whose encoding nobody has checked: to_compact replaces invalid UTF-8, where text()
// would copy it as it is.
void JsonTextPrinter::outside_text(std::string_view text) {
    if (m_out) put(to_compact(Json(std::string(text))));
}

void JsonTextPrinter::integer(int64_t number) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    put(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

void JsonTextPrinter::integer(uint64_t number) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    put(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

void JsonTextPrinter::item(size_t depth, bool first) {
    if (m_style == JsonStyle::Compact) {
        if (!first) put(',');
        return;
    }
    // The comma, the line feed and the indentation in one piece.
    static constexpr std::string_view k_separator = ",\n                                                                ";
    if (depth * 2 + 2 <= k_separator.size()) {
        // The first item skips the comma at the front: at depth 2 it gets 5 characters, a line
        // feed and four blanks, and later ones get 6.
        put(first ? k_separator.substr(1, depth * 2 + 1) : k_separator.substr(0, depth * 2 + 2));
        return;
    }
    // Deeper than the ready-made piece reaches, the same bytes are put together step by step.
    if (!first) put(',');
    line(depth);
}

void JsonTextPrinter::key(std::string_view key, size_t depth, bool first) {
    item(depth, first);
    text(key);
    put(m_style == JsonStyle::Pretty ? ": " : ":");
}

// `depth` is the container's own level, one less than that of its items. An empty container gets
// its bracket directly after the opening one, as in "{}".
void JsonTextPrinter::close(char bracket, size_t depth, bool empty) {
    if (!empty && m_style == JsonStyle::Pretty) line(depth);
    put(bracket);
}

void JsonTextPrinter::line(size_t depth) {
    static constexpr std::string_view k_blanks = "                                ";
    put('\n');
    for (size_t left = depth * 2; left > 0;) {
        const size_t part = std::min(left, k_blanks.size());
        put(k_blanks.substr(0, part));
        left -= part;
    }
}

JsonTextMember text_member(std::string_view key, std::string_view text) {
    // The function keeps a view and no copy, so the text must live until the member is printed.
    return {key, [text](JsonTextPrinter& printer, size_t) { printer.outside_text(text); }};
}

JsonTextMember count_member(std::string_view key, uint64_t count) {
    return {key, [count](JsonTextPrinter& printer, size_t) { printer.integer(count); }};
}

// Merges two lists that must each be in ascending key order; with an unordered list the output
// would be unordered and a shared key could appear twice. Own values are put as they stand, so
// they must be printed JSON already, with indentation that fits depth + 1.
void print_merged_object(JsonTextPrinter& printer, std::span<const std::pair<std::string_view, std::string_view>> own,
                         std::span<const JsonTextMember> given, size_t depth) {
    printer.put('{');
    bool first = true;
    auto next_own = own.begin();
    auto next_given = given.begin();
    while (next_own != own.end() || next_given != given.end()) {
        // On equal keys the given member wins, and the own one is passed over below. Own a, c with
        // given b, c prints the own a and then the given b and c.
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
    // `first` is still true when both lists were empty, which makes the result "{}".
    printer.close('}', depth, first);
}

// Null when no member has the key. The pointer is good until the item is cleared or filled again.
const JsonItemMember* JsonItem::member(std::string_view key) const {
    for (const JsonItemMember& candidate : members) {
        if (candidate.key == key) return &candidate;
    }
    return nullptr;
}

void JsonItem::clear() {
    is_object = false;
    // Members and storage go together, since the members may view strings in the storage.
    members.clear();
    storage.clear();
}

// The parser and its buffers, kept from one text to the next.
struct JsonTextReader::State {
    od::parser parser;
    od::document document;
    simdjson::padded_string copy;
    // The end of the text in whichever buffer was parsed, in place or copied; set by open() for
    // the walks.
    const char* limit = nullptr;

    // Parses the text in place when its spare capacity covers the padding,
    // else a padded copy of it. The root object, when the text is one.
    bool open(const std::string& text, od::object& root) {
        const char* data = text.data();
        size_t capacity = text.capacity();
        if (capacity - text.size() < simdjson::SIMDJSON_PADDING) {
            copy = simdjson::padded_string(text);
            data = copy.data();
            // A padded_string allocates its padding behind the text, so the copy has the room that
            // the original lacked.
            capacity = text.size() + simdjson::SIMDJSON_PADDING;
        }
        limit = data + text.size();
        od::json_type type;
        // The steps run in this order and stop at the first failure. The document refers to the
        // bytes behind `data` from here on, so the text must not change until the walk is over.
        return !parser.iterate(simdjson::padded_string_view(data, text.size(), capacity)).get(document) &&
               !document.type().get(type) && type == od::json_type::object && !document.get_object().get(root);
    }

    // True once the walk has passed the last token: nothing follows the root.
    bool at_end() {
        const char* location = nullptr;
        // On-demand parsing does not look past the root by itself, so without this a second value
        // after the closing brace would go unnoticed.
        return document.current_location().get(location) == simdjson::OUT_OF_BOUNDS;
    }

    // Lets go of a large copy; the parser's own buffers stay for the next text.
    void done() { copy = simdjson::padded_string(); }
};

JsonTextReader::JsonTextReader() : m_state(std::make_unique<State>()) {}
// Defined here because the unique_ptr needs the complete State to destroy it.
JsonTextReader::~JsonTextReader() = default;

// True when the text is one object in the printer's order and holds `key` with an array, which is
// then appended in compact form. Otherwise `out` has its old content again.
bool JsonTextReader::append_array(const std::string& text, std::string_view key, std::string& out) {
    od::object root;
    const bool opened = m_state->open(text, root);
    const size_t mark = out.size();
    bool taken = opened;
    if (opened) {
        // The compact array is shorter than the pretty text; the rest is
        // room for what the caller closes its reply with.
        out.reserve(mark + text.size() + 16);
        JsonTextPrinter quiet = JsonTextPrinter::quiet();
        JsonTextPrinter compact = JsonTextPrinter::into(out, JsonStyle::Compact);
        // Both walks move through the same document; they differ in the printer, so that the asked
        // array is written and everything else is checked without output.
        Walk checking(quiet, m_state->limit);
        Walk listing(compact, m_state->limit);
        bool listed = false;
        taken = checking.each_member(root, [&](std::string_view member_key, od::value& member) {
            // The other members are walked to the end too, because a fault in one of them declines
            // the whole text.
            if (member_key != key) return checking.value(member, 1);
            listed = true;
            return is_array(member) && listing.value(member, 0);
        });
        // Asked last, since the end of the document means something only after a complete walk.
        taken = taken && listed && m_state->at_end();
    }
    m_state->done();
    // Drops what was printed of the array before a later step declined the text.
    if (!taken) out.resize(mark);
    return taken;
}

// Items are handed out as the walk reaches them, before the rest of the text is checked. When the
// answer is false, `on_item` may have run already, and the caller has to discard what it gathered.
bool JsonTextReader::each_item(const std::string& text, std::string_view key,
                               const std::function<void(const JsonItem&)>& on_item) {
    od::object root;
    bool taken = false;
    if (m_state->open(text, root)) {
        JsonTextPrinter quiet = JsonTextPrinter::quiet();
        Walk walk(quiet, m_state->limit);
        JsonItem item;
        bool listed = false;
        taken = walk.each_member(root, [&](std::string_view member_key, od::value& member) {
            if (member_key != key) return walk.value(member, 1);
            listed = true;
            od::array array;
            if (!is_array(member) || member.get_array().get(array)) return false;
            return walk.each_item(array, [&](od::value& element) {
                if (!walk.item(element, k_root_array_item_depth, item)) return false;
                // The item and its views are good for the length of this call: the next element
                // clears the item, and done() frees the copy they may point into.
                on_item(item);
                return true;
            });
        });
        taken = taken && listed && m_state->at_end();
    }
    m_state->done();
    return taken;
}

// As in each_item, `on_item` may run before a later byte declines the text. It also gets the
// item's first offset and the one past its end.
std::optional<PrettyArray> check_pretty_print(std::string_view text, std::string_view key,
                                              const std::function<void(const JsonItem&, size_t, size_t)>& on_item) {
    // PrintCheck lets bytes from 0x80 up pass inside strings, so their encoding has to be checked
    // beforehand.
    if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
    PrintCheck check(text);
    JsonItem item;
    std::optional<PrettyArray> found;
    const auto array = [&]() {
        if (!check.take('[')) return false;
        // For an empty array `after_last` stays right behind the opening bracket, the place where
        // a first item would go.
        PrettyArray where{.items = 0, .after_last = check.position()};
        if (!check.take(']')) {
            do {
                if (!check.line(k_root_array_item_depth)) return false;
                const size_t begin = check.position();
                if (!check.item(k_root_array_item_depth, item)) return false;
                where.after_last = check.position();
                ++where.items;
                on_item(item, begin, where.after_last);
            } while (check.take(','));
            if (!check.line(1) || !check.take(']')) return false;
        }
        // Set once the closing bracket has been taken, so a half-checked array is never reported.
        found = where;
        return true;
    };
    // An empty root "{}" holds no array and is declined at once.
    bool taken = check.take('{') && !check.take('}');
    if (taken) {
        PrintCheck::KeyOrder order;
        bool first = true;
        do {
            std::string_view member_key;
            taken = check.line(1) && check.ordered_key(member_key, order, first) && check.take(':') && check.take(' ') &&
                    (member_key == key ? array() : check.value(1));
            first = false;
        } while (taken && check.take(','));
        // The root's brace must be the last byte: even a line feed after it declines the text.
        taken = taken && check.line(0) && check.take('}') && check.at_end();
    }
    if (!taken) return std::nullopt;
    // Still empty when the text is a proper print but has no member `key`.
    return found;
}

// The bytes that, put in at `after_last`, make the text the pretty print with one more item.
// `item` must already be printed for the depth of the array's items. With items present the result
// is a comma, a line and the item; the old line before the bracket still follows.
std::string pretty_array_addition(const PrettyArray& array, std::string_view item) {
    std::string piece;
    JsonTextPrinter added = JsonTextPrinter::into(piece, JsonStyle::Pretty);
    added.item(k_root_array_item_depth, array.items == 0);
    piece.append(item);
    if (array.items == 0) {
        // An empty array has no line before its closing bracket, so one is added. close() writes
        // it followed by a bracket; the blank passed in its place is taken off again, as the text
        // already has the real one.
        added.close(' ', 1, false);
        piece.pop_back();
    }
    return piece;
}

} // namespace kelo
