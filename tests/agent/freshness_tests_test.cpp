/*
 * Checks the text tests that decide whether an answer about prices or other current data is dated,
 * priced, readable and backed by fresh tool output. Small wrappers fix the year at 2026, so that
 * year-dependent and year-free tests share one table and the results don't hang on the clock. A
 * second table passes other years to show that the limits move with the argument. The last test
 * covers picking the tool texts out of a message list.
 */
#include "agent/freshness_tests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/chat_messages.h"

namespace kelo {
namespace {

using namespace std::string_literals;

// The year tests in the year 2026.
bool mentions_year_2026(std::string_view text) { return mentions_year(text, 2026); }
// The table holds plain pointers to one-argument functions, so the year has to be bound in a named
// function like this one.
bool mentions_past_year_2026(std::string_view text) { return mentions_past_year(text, 2026); }
bool has_as_of_marker_2026(std::string_view text) { return has_as_of_marker(text, 2026); }
bool has_fresh_marker_2026(std::string_view text) { return has_fresh_marker(text, 2026); }

TEST(FreshnessTests, PredicatesInTheYear2026) {
    using Test = bool (*)(std::string_view);
    struct Case {
        const char* desc;
        Test test;
        // An owning string with its own length, because the row "a\0b"s would end after the first
        // letter if it were read as a C string.
        std::string text;
        bool expected;
    };
    // Two kinds of garbling differ in weight. One U+FFFD, invalid UTF-8 byte, NUL, backspace or
    // mojibake marker is enough, while other control characters are counted together: three pass,
    // four don't, and \f, U+0085, U+0090 and \x7f make four. A garbled text has no priced figure
    // even with digit and unit present. For freshness the query line is left out, so 最新 there
    // proves nothing, but 更新时间 on the next line does. The Buddhist-era year is 2026 + 543 = 2569.
    const Case cases[] = {
        {"2000 is always a mentioned year", mentions_year_2026, "2000 年的数据", true},
        {"the current year is mentioned", mentions_year_2026, "2026年", true},
        {"1999 is before the range", mentions_year_2026, "1999", false},
        {"next year is not yet", mentions_year_2026, "2027", false},
        {"last year is past", mentions_past_year_2026, "2025 年金价", true},
        {"the current year alone is not past", mentions_past_year_2026, "2026 年金价", false},
        {"the current year is an as-of", has_as_of_marker_2026, "金价(2026)", true},
        {"a Chinese as-of phrase", has_as_of_marker_2026, "截至今日金价", true},
        {"an English as-of phrase in any case", has_as_of_marker_2026, "As Of Current prices", true},
        {"a bare as of is none", has_as_of_marker_2026, "as of yesterday", false},
        {"an old year is no as-of", has_as_of_marker_2026, "2024 年", false},
        {"a price topic", is_price_topic, "今天金价", true},
        {"an English topic in capitals", is_price_topic, "Labor Cost in Bangkok", true},
        {"no price topic", is_price_topic, "你好", false},
        {"no digit, no figure", has_priced_figure, "金价上涨", false},
        {"digit and unit", has_priced_figure, "金价 520 元/克", true},
        {"a unit in capitals", has_priced_figure, "2300 USD", true},
        {"digits without a unit", has_priced_figure, "共 3 条", false},
        {"a garbled figure is none", has_priced_figure, "金价 520 元\uFFFD", false},
        {"three vertical tabs pass", looks_garbled, "a\v\v\vb", false},
        {"four do not", looks_garbled, "a\v\v\v\vb", true},
        {"form feeds and C1 controls count", looks_garbled, "\f\u0085\u0090\x7f", true},
        {"tabs, line feeds and carriage returns do not", looks_garbled, "\t\t\t\t\n\n\n\n\r\r\r\r", false},
        {"one replacement character", looks_garbled, "ok\uFFFD", true},
        {"bytes that are no UTF-8", looks_garbled, "ok\xff", true},
        {"a NUL byte", looks_garbled, "a\0b"s, true},
        {"a backspace byte", looks_garbled, "a\bb", true},
        {"a mojibake marker", looks_garbled, "金价 \u01BD\u06F8", true},
        {"plain Chinese", looks_garbled, "今日金价 520 元/克", false},
        {"a query line proves nothing", has_fresh_marker_2026, "Query: 最新金价\n520 元/克", false},
        {"nor with leading blanks in capitals", has_fresh_marker_2026, "  QUERY: 最新金价\r\n520 元/克", false},
        {"another line with a freshness word", has_fresh_marker_2026, "query: 最新金价\n更新时间 10:00", true},
        {"the current year", has_fresh_marker_2026, "发布 2026-01-02", true},
        {"the Buddhist-era year", has_fresh_marker_2026, "B.E. 2569", true},
        {"an English word in capitals", has_fresh_marker_2026, "LAST UPDATED: 10:00", true},
        {"an old year is not fresh", has_fresh_marker_2026, "2024-05-01 520 元/克", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.test(c.text), c.expected);
    }
}

// 2027 is refused in the table above and accepted here, so the upper limit comes from the
// argument. An as-of needs the given year itself: 2027 counts in 2027 and no longer in 2028. The
// Buddhist-era form moves along, 2027 + 543 = 2570.
TEST(FreshnessTests, TheYearTestsFollowTheGivenYear) {
    using YearTest = bool (*)(std::string_view, int);
    struct Case {
        const char* desc;
        YearTest test;
        const char* text;
        int year;
        bool expected;
    };
    const Case cases[] = {
        {"2027 is mentioned once it has come", mentions_year, "2027 年", 2027, true},
        {"2026 is past in 2027", mentions_past_year, "2026 年金价", 2027, true},
        {"2027 is an as-of in 2027", has_as_of_marker, "金价(2027)", 2027, true},
        {"but not in 2028", has_as_of_marker, "金价(2027)", 2028, false},
        {"the Buddhist-era form of 2027", has_fresh_marker, "B.E. 2570", 2027, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.test(c.text, c.year), c.expected);
    }
}

TEST(FreshnessTests, ToolMessageTexts) {
    const std::vector<Json> none = {testing::message("user", "hi"), testing::message("assistant", "hello")};
    EXPECT_TRUE(tool_message_texts(none).empty());

    // A message counts only if its role is the text "tool" and its content is text. The others are
    // passed over without an error, including the user message whose content happens to be "tool".
    const std::vector<Json> mixed = {
        testing::tool_message("c1", "first"),
        Json{{"content", Json::array({"x"})}, {"role", "tool"}},
        Json{{"content", "no role"}},
        Json{{"content", "a number role"}, {"role", 3}},
        Json("not an object"),
        testing::message("user", "tool"),
        testing::tool_message("c2", ""),
    };
    // Order is kept, and an empty tool text is still an entry, so the result has two elements and
    // not one.
    EXPECT_EQ(tool_message_texts(mixed), (std::vector<std::string>{"first", ""}));
}

} // namespace
} // namespace kelo
