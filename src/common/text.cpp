/*
 * Works on text as UTF-8 that may be malformed: trimming, splitting, counting, clipping, case
 * mapping, searching, slot filling and number parsing. The functions that go character by
 * character share one loop: decode_one reads at a position and reports a length of at least 1, and
 * the position moves on by it, so bad bytes count as U+FFFD and the walk still ends. Searching and
 * replacing compare plain bytes. Case mapping has a short path for ASCII and uses ICU otherwise.
 * Returned views point into the caller's text, which must outlive them.
 */
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include <unicode/ustring.h>

namespace kelo {

namespace {

// Decodes one scalar value at `position`; returns its length in bytes, or 0
// when the bytes there are not a valid sequence (then `length` is the size of
// the maximal invalid subpart, at least 1).
size_t decode_one(std::string_view bytes, size_t position, char32_t& code_point, size_t& length) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(position);
    length = 1;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    size_t needed;
    char32_t value;
    // The second byte's range is narrower after four leads: E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms, so they end in the last branch with the stray
    // continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i <= needed; ++i) {
        if (position + i >= bytes.size()) return 0;
        const unsigned char next = at(position + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
        // Counts the bytes accepted so far, for a failure in a later round. In E2 82 41 the third
        // byte fails with `length` at 2, so E2 82 is one bad piece and 41 is read again as "A".
        length = i + 1;
    }
    code_point = value;
    return needed + 1;
}

// Length of the scalar value that ends at `end` (exclusive); the text is valid.
size_t last_char_length(std::string_view text, size_t end) {
    // `end` must be above 0. The walk back over continuation bytes stops at four bytes, the
    // longest sequence, so a run of stray ones costs no more than that.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    return end - start;
}

// `position` must lie inside the text. Callers add `length` even after a bad sequence, which is
// what keeps their loops moving.
char32_t lossy_char_at(std::string_view text, size_t position, size_t& length) {
    char32_t code_point = 0;
    if (decode_one(text, position, code_point, length) == 0) return 0xFFFD;
    return code_point;
}

} // namespace

// The characters with Unicode's White_Space property. The zero width space U+200B is not among
// them, so trimming keeps it.
bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    size_t position = 0;
    while (position < text.size()) {
        size_t length = 0;
        const char32_t c = lossy_char_at(text, position, length);
        // A bad sequence reads as U+FFFD, which is not white space, so trimming stops in front of
        // it.
        if (!is_white_space(c)) break;
        position += length;
    }
    return text.substr(position);
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        const size_t length = last_char_length(text, end);
        char32_t c = 0;
        size_t decoded = 0;
        // The step back only guessed where the character starts. When decoding from there does not
        // cover exactly those bytes, as with a space followed by a stray 0x80, the tail is
        // malformed and stays.
        if (decode_one(text, end - length, c, decoded) != length || !is_white_space(c)) break;
        end -= length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Empty text is blank too.
bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string remove_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        size_t length = 0;
        const char32_t c = lossy_char_at(text, position, length);
        // Characters are encoded anew, so a bad sequence comes out as the three bytes of U+FFFD.
        // That can make the result longer than the space reserved.
        if (!is_white_space(c)) append_utf8(out, c);
        position += length;
    }
    return out;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    size_t position = 0;
    while (position < text.size()) {
        size_t length = 0;
        const char32_t c = lossy_char_at(text, position, length);
        if (is_white_space(c)) {
            // A blank is only noted here and written before the next visible character, so none
            // appears at either end: "  a \n b " becomes "a b".
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out.push_back(' ');
            pending_blank = false;
            // The source bytes are copied as they are, malformed ones included, unlike in
            // remove_white_space.
            out.append(text.substr(position, length));
        }
        position += length;
    }
    return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    // npos means that no word is open. In "ab  c" a word opens at 0 and is stored at 2; the second
    // blank finds none open and adds nothing.
    size_t word_start = std::string_view::npos;
    size_t position = 0;
    while (position < text.size()) {
        size_t length = 0;
        const bool white = is_white_space(lossy_char_at(text, position, length));
        if (white && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, position - word_start));
            word_start = std::string_view::npos;
        } else if (!white && word_start == std::string_view::npos) {
            word_start = position;
        }
        position += length;
    }
    // A word that runs to the end of the text meets no white space to close it.
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

// Empty input is valid. Overlong forms and encoded surrogates are refused, as decode_one refuses
// them.
bool is_valid_utf8(std::string_view bytes) {
    size_t position = 0;
    while (position < bytes.size()) {
        char32_t c = 0;
        size_t length = 0;
        if (decode_one(bytes, position, c, length) == 0) return false;
        position += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t position = 0;
    while (position < bytes.size()) {
        char32_t c = 0;
        size_t length = 0;
        if (decode_one(bytes, position, c, length) == 0) {
            // One replacement character stands for the whole bad piece, not for each of its bytes:
            // E2 82 41 becomes U+FFFD and "A".
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(bytes.substr(position, length));
        }
        position += length;
    }
    return out;
}

// One element for each character or bad piece, so the result has as many elements as count_chars
// counts.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    size_t position = 0;
    while (position < text.size()) {
        size_t length = 0;
        out.push_back(lossy_char_at(text, position, length));
        position += length;
    }
    return out;
}

// `c` must be a Unicode scalar value, since nothing here checks it. U+00E9 takes the second
// branch: 0xE9 >> 6 is 3, which gives C3, and the low six bits 0x29 give A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    for (char32_t c : code_points) append_utf8(out, c);
    return out;
}

// Counts code points, not what a reader sees as one letter: an "e" followed by a combining accent
// counts as two.
size_t count_chars(std::string_view text) {
    size_t count = 0;
    size_t position = 0;
    while (position < text.size()) {
        size_t length = 0;
        lossy_char_at(text, position, length);
        position += length;
        ++count;
    }
    return count;
}

// The cut falls between characters, never inside one. A text with fewer than `count` characters
// comes back whole.
std::string_view take_chars(std::string_view text, size_t count) {
    size_t position = 0;
    while (position < text.size() && count > 0) {
        size_t length = 0;
        lossy_char_at(text, position, length);
        position += length;
        --count;
    }
    return text.substr(0, position);
}

std::string_view drop_chars(std::string_view text, size_t count) {
    // The head is a prefix of `text`, so its size in bytes is where the rest begins.
    return text.substr(take_chars(text, count).size());
}

std::string clip_chars(std::string_view text, size_t limit, std::string_view suffix) {
    const std::string_view head = take_chars(text, limit);
    // The suffix is added only when something was cut, and it comes on top of `limit`: "abcd"
    // clipped to 3 with "..." gives "abc...", and "abc" stays as it is.
    if (head.size() == text.size()) return std::string(text);
    std::string out(head);
    out.append(suffix);
    return out;
}

std::string clip_text(std::string_view text, size_t max) {
    // Newlines are spelled out as a backslash and an "n" before the clipping, so each one uses up
    // two characters of `max`.
    return clip_chars(replace_all(text, "\n", "\\n"), max, "\xE2\x80\xA6");
}

std::string_view first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    // The "\r" goes only when a "\n" followed it: "a\r\nb" gives "a", while "a\r" without a
    // newline keeps its "\r".
    if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

namespace {

enum class Case { Lower, Upper };

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Full Unicode case mapping through ICU's root locale.
std::string map_case(std::string_view text, Case target) {
    // ICU's strict conversion fails on malformed UTF-8, so bad bytes are replaced first. This
    // repaired text is also the answer when a later step fails.
    const std::string valid = utf8_lossy(text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    u_strFromUTF8(nullptr, 0, &utf16_length, valid.data(), static_cast<int32_t>(valid.size()), &status);
    // Measuring into no buffer sets an overflow status although the length is right. ICU functions
    // return at once when the status they are given is a failure, so it is reset before the real
    // call.
    status = U_ZERO_ERROR;
    // The buffer has no room for a terminating zero. ICU reports that as a warning, which
    // U_FAILURE does not count.
    std::u16string utf16(static_cast<size_t>(utf16_length), u'\0');
    u_strFromUTF8(reinterpret_cast<UChar*>(utf16.data()), utf16_length, nullptr, valid.data(),
                  static_cast<int32_t>(valid.size()), &status);
    if (U_FAILURE(status)) return valid;

    const auto convert = target == Case::Lower ? u_strToLower : u_strToUpper;
    status = U_ZERO_ERROR;
    // Measured again because mapping can change the length: "ß" in upper case is "SS".
    const int32_t mapped_length =
        convert(nullptr, 0, reinterpret_cast<const UChar*>(utf16.data()), utf16_length, "", &status);
    status = U_ZERO_ERROR;
    std::u16string mapped(static_cast<size_t>(mapped_length), u'\0');
    convert(reinterpret_cast<UChar*>(mapped.data()), mapped_length, reinterpret_cast<const UChar*>(utf16.data()),
            utf16_length, "", &status);
    if (U_FAILURE(status)) return valid;

    status = U_ZERO_ERROR;
    int32_t out_length = 0;
    // The byte length is measured anew as well, since a mapped character may need more or fewer
    // UTF-8 bytes than the one it replaces.
    u_strToUTF8(nullptr, 0, &out_length, reinterpret_cast<const UChar*>(mapped.data()), mapped_length, &status);
    status = U_ZERO_ERROR;
    std::string out(static_cast<size_t>(out_length), '\0');
    u_strToUTF8(out.data(), out_length, nullptr, reinterpret_cast<const UChar*>(mapped.data()), mapped_length,
                &status);
    if (U_FAILURE(status)) return valid;
    return out;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string to_lower(std::string_view text) {
    // ASCII needs no ICU round trip, and most texts the program lowers are ASCII.
    if (is_ascii(text)) return ascii_lower(text);
    return map_case(text, Case::Lower);
}

std::string to_upper(std::string_view text) {
    // For ASCII the byte loop gives the same result as the full mapping, without the conversions
    // to UTF-16 and back.
    if (is_ascii(text)) return ascii_upper(text);
    return map_case(text, Case::Upper);
}

// Bytes from 0x80 up are left alone, so UTF-8 sequences come through intact, with letters such as
// "É" unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes a length, so texts of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

size_t ascii_ifind(std::string_view haystack, std::string_view needle, size_t from) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    // The answer is a byte offset from the start of `haystack`, not from `from`. An empty needle
    // matches at `from` itself when that is no further than the end.
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (ascii_iequals(haystack.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view haystack, const std::vector<std::string_view>& needles) {
    // The explicit span picks the other overload; passing the vector on would call this one again.
    return contains_any(haystack, std::span<const std::string_view>(needles));
}

// No needles give false, but an empty needle is found in every text.
bool contains_any(std::string_view haystack, std::span<const std::string_view> needles) {
    for (std::string_view needle : needles) {
        if (contains(haystack, needle)) return true;
    }
    return false;
}

bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would be found again at the same position for ever.
    if (from.empty()) return std::string(text);
    std::string out;
    size_t position = 0;
    while (true) {
        const size_t found = text.find(from, position);
        if (found == std::string_view::npos) break;
        out.append(text.substr(position, found - position));
        out.append(to);
        // The search goes on behind the match in the source, so inserted text is never replaced
        // again, and matches do not overlap: "aa" to "b" in "aaa" gives "ba".
        position = found + from.size();
    }
    out.append(text.substr(position));
    return out;
}

// Slots are filled from left to right. Values left over are ignored and slots left over stay: "{}
// of {}" with only "3" gives "3 of {}".
std::string fill_slots(std::string_view pattern, const std::vector<std::string>& values) {
    std::string out;
    size_t next_value = 0;
    size_t position = 0;
    while (next_value < values.size()) {
        const size_t slot = pattern.find("{}", position);
        if (slot == std::string_view::npos) break;
        out.append(pattern.substr(position, slot - position));
        out.append(values[next_value++]);
        // Only the pattern is searched, so a "{}" inside a value is printed as it is.
        position = slot + 2;
    }
    out.append(pattern.substr(position));
    return out;
}

// There is one more part than there are separators, so empty parts are kept: "a,,b" gives "a", ""
// and "b", and an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t position = 0;
    while (true) {
        const size_t found = text.find(separator, position);
        if (found == std::string_view::npos) {
            parts.emplace_back(text.substr(position));
            return parts;
        }
        parts.emplace_back(text.substr(position, found - position));
        position = found + 1;
    }
}

// Undoes split when given the same separator. No parts give an empty text, and so does a single
// empty part.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

// Keeps the same rules as the vector form, but takes views, so the caller need not build strings
// for the values.
std::string fill_slots(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    size_t from = 0;
    for (std::string_view value : values) {
        const size_t slot = pattern.find("{}", from);
        if (slot == std::string_view::npos) break;
        out.append(pattern.substr(from, slot - from));
        out.append(value);
        from = slot + 2;
    }
    out.append(pattern.substr(from));
    return out;
}

std::optional<uint64_t> parse_decimal(std::string_view digits) {
    uint64_t value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    // from_chars takes no sign or leading space for an unsigned value and stops at the first other
    // character, so "12a" ends before `end` and is refused. A value above 18446744073709551615
    // sets `error`.
    if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<pid_t> parse_pid(std::string_view digits) {
    const std::optional<uint64_t> value = parse_decimal(digits);
    // Zero is no single process: kill(2) takes it as the caller's whole process group. The upper
    // bound of 2147483647 keeps the cast from turning negative, which kill(2) would also read as a
    // group.
    if (!value || *value == 0 || *value > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    return static_cast<pid_t>(*value);
}

} // namespace kelo
