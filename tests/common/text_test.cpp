/*
 * Pins down the text helpers with small inputs and exact results: white space, UTF-8 repair,
 * counting and cutting by code point, line and word splitting, letter case, slot filling and
 * number parsing. The tests share no state and can run in any order. Many inputs mix ASCII with
 * multi-byte characters, so a helper that counted bytes or knew only ASCII blanks would fail.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
    // U+200B and U+FEFF are invisible but lack the White_Space property, so they must give false,
    // while U+0085 and U+00A0 have it.
    struct Case {
        const char* desc;
        char32_t code_point;
        bool white;
    } cases[] = {
        {"blank", U' ', true},          {"tab", U'\t', true},
        {"line feed", U'\n', true},     {"vertical tab", U'\v', true},
        {"next line", 0x85, true},      {"no-break space", 0xA0, true},
        {"ogham space", 0x1680, true},  {"en quad", 0x2000, true},
        {"hair space", 0x200A, true},   {"zero width space", 0x200B, false},
        {"line separator", 0x2028, true}, {"narrow nbsp", 0x202F, true},
        {"math space", 0x205F, true},   {"ideographic space", 0x3000, true},
        {"letter", U'a', false},        {"BOM", 0xFEFF, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_white_space(c.code_point), c.white) << c.desc;
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim("\u3000 你好\t\u3000"), "你好");
    // U+200B is not white space, so trim leaves it at both ends.
    EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");
    EXPECT_EQ(trim(" \r\n"), "");
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a \u2029"), "  a");
    EXPECT_TRUE(is_blank("\u3000\u00A0 "));
    EXPECT_FALSE(is_blank(" x "));
    // Each inner run becomes one ASCII blank, even a lone U+3000, and the runs at the ends vanish.
    EXPECT_EQ(collapse_white_space("  a \t\n b\u3000c  "), "a b c");
}

TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
    EXPECT_TRUE(is_valid_utf8("中文 😀"));
    // A lead byte that lacks its continuation byte.
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    // The literal is split because "b" is a hex digit and would be read as part of the \xFF
    // escape.
    EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
    // A truncated three-byte sequence is one maximal subpart: one replacement.
    EXPECT_EQ(utf8_lossy("\xE4\xB8" "x"), "\uFFFD" "x");
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
    // A0 can't follow ED, so ED is a bad part by itself, and the stray A0 and 80 are one each:
    // three replacements.
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
}

TEST(Chars, CountAndCutByCodePoint) {
    const std::string text = "你好世界abc";
    // Four characters of three bytes and three of one byte: 15 bytes, but 7 code points.
    EXPECT_EQ(count_chars(text), 7u);
    EXPECT_EQ(take_chars(text, 3), "你好世");
    EXPECT_EQ(take_chars(text, 50), text);
    EXPECT_EQ(drop_chars(text, 4), "abc");
    EXPECT_EQ(clip_chars(text, 7, "..."), text);
    // The suffix comes on top of the limit and is added only when something was cut.
    EXPECT_EQ(clip_chars(text, 2, "..."), "你好...");
    EXPECT_EQ(decode_utf8("a中😀"), std::u32string(U"a中😀"));
    EXPECT_EQ(encode_utf8(U"a中😀"), "a中😀");
}

TEST(ClipText, KeepsOneBoundedLine) {
    const std::string ellipsis = "\u2026";
    // Each line feed turns into two characters before the limit is applied: "ab\n" becomes four,
    // and a max of 3 cuts between the backslash and the n. The ellipsis is not counted, so a cut
    // text has max + 1 characters.
    struct Case {
        const char* desc;
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"line feeds become backslash n", "a\nb", 10, "a\\nb"},
        {"carriage returns stay", "a\r\nb", 10, "a\r\\nb"},
        {"exactly max is whole", std::string(220, 'x'), 220, std::string(220, 'x')},
        {"one over max is cut", std::string(221, 'x'), 220, std::string(220, 'x') + ellipsis},
        {"long text is cut", std::string(300, 'x'), 220, std::string(220, 'x') + ellipsis},
        {"characters, not bytes, are counted", "一二三四五六七八九十", 5, "一二三四五" + ellipsis},
        {"the expansion counts toward max", "ab\n", 3, "ab\\" + ellipsis},
        {"empty", "", 5, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_text(c.text, c.max), c.expected) << c.desc;
}

TEST(Lines, FirstLineAndWords) {
    EXPECT_EQ(first_line("one\r\ntwo"), "one");
    EXPECT_EQ(first_line("one\ntwo"), "one");
    // A CR is dropped only as part of a CR LF; without the LF it belongs to the line.
    EXPECT_EQ(first_line("only\r"), "only\r");
    EXPECT_EQ(first_line(""), "");
    // Runs of white space give no empty words, unlike split() below, which keeps the empty field
    // between two commas.
    EXPECT_EQ(split_white_space("  a\tb\u3000c\u00A0 d  "), (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_EQ(split_white_space("x\u200By"), (std::vector<std::string_view>{"x\u200By"}));
    EXPECT_TRUE(split_white_space(" \n ").empty());
}

TEST(Case, MapsFullUnicodeAndComparesAscii) {
    EXPECT_EQ(to_lower("HeLLo"), "hello");
    // The last sigma of the word becomes the final form ς, the first one σ, so the mapping has to
    // look at neighbouring letters.
    EXPECT_EQ(to_lower("ÄÖÜ ΣΑΣ 中文"), "äöü σας 中文");
    // One code point becomes two: i and a combining dot above.
    EXPECT_EQ(to_lower("İ"), "i\u0307");
    EXPECT_EQ(to_upper("heLLo-1"), "HELLO-1");
    // One character may become several.
    EXPECT_EQ(to_upper("straße ǆ 中文"), "STRASSE Ǆ 中文");
    // Only A to Z change; Ä keeps its case.
    EXPECT_EQ(ascii_lower("ÄB"), "Äb");
    EXPECT_TRUE(ascii_iequals("Content-Type", "content-type"));
    EXPECT_FALSE(ascii_iequals("abc", "abd"));
    EXPECT_EQ(ascii_ifind("x <TITLE>y", "<title>"), 2u);
    EXPECT_EQ(ascii_ifind("abc", "d"), std::string::npos);
}

TEST(Strings, ReplaceSplitJoin) {
    EXPECT_EQ(replace_all("a{}b{}", "{}", "X"), "aXbX");
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(join({"a", "b", "c"}, ";"), "a;b;c");
    EXPECT_TRUE(contains_any("打开文件", {"关闭", "文件"}));
    EXPECT_TRUE(has_ascii_digit("第3条"));
    // The fullwidth ３ is a digit in Unicode but not in ASCII.
    EXPECT_FALSE(has_ascii_digit("第三条 ３"));
}

TEST(Strings, FillSlotsInOnePass) {
    EXPECT_EQ(fill_slots("状态:{},优先:{}", {"warning", "none"}), "状态:warning,优先:none");
    // A value holding a slot is not filled again; slots without a value stay.
    EXPECT_EQ(fill_slots("{} and {} and {}", {"{}", "b"}), "{} and b and {}");
    // Values left over without a slot are dropped.
    EXPECT_EQ(fill_slots("no slot", {"x"}), "no slot");
}

TEST(Strings, FillSlotsInOrder) {
    // The slot inside the first value does not use up "c", which goes to the template's second
    // slot.
    EXPECT_EQ(fill_slots("命令:{}; content={}", {"a {} b", "c"}), "命令:a {} b; content=c");
    EXPECT_EQ(fill_slots("{} and {}", {"one"}), "one and {}");
    EXPECT_EQ(fill_slots("none", {"x"}), "none");
}

// A pid read from a file or a name must be one process: "-1" or "0" given
// to kill() would reach many.
TEST(Numbers, APidIsPlainDigitsNamingOneProcess) {
    // The two results differ on purpose: "0" and "2147483648" are good decimals but no pid, as a
    // pid must be above zero and fit a signed 32-bit number. 18446744073709551616 is 2^64, one
    // more than uint64_t holds, and gives none instead of wrapping to 0.
    struct Case {
        const char* text;
        std::optional<uint64_t> decimal;
        std::optional<pid_t> pid;
    };
    const Case cases[] = {
        {"1", 1, 1},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", 2147483648, std::nullopt},
        {"0", 0, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal(c.text), c.decimal);
        EXPECT_EQ(parse_pid(c.text), c.pid);
    }
}

} // namespace
} // namespace kelo
