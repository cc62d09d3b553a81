/*
 * Checks JSON printing, parsing and the reading of typed members with a fallback. Printing is
 * compared as exact text, so key order, indentation and the replacement of bad bytes are all fixed
 * here. Parsing reports failure through a Result, and the tests look at ok() before they touch the
 * value or the error. The tests share no state and can run in any order.
 */
#include "common/json.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(Json, ObjectsPrintKeysInAscendingByteOrder) {
    Json object = Json::object();
    // Inserted out of order on purpose. The first UTF-8 bytes decide: A is 41, b 62, é C3, 中 E4
    // and 😀 F0 in hex.
    object["中"] = 1;
    object["b"] = 2;
    object["A"] = 3;
    object["😀"] = 4;
    object["é"] = 5;
    EXPECT_EQ(to_compact(object), R"({"A":3,"b":2,"é":5,"中":1,"😀":4})");
}

TEST(Json, PrettyUsesTwoSpaces) {
    Json object = {{"b", Json::array({1, "x"})}, {"a", Json::object()}};
    EXPECT_EQ(to_pretty(object), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"x\"\n  ]\n}");
}

TEST(Json, InvalidUtf8PrintsAsReplacementInsteadOfThrowing) {
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    Json value = std::string("a\xFF" "b");
    EXPECT_EQ(to_compact(value), "\"a\uFFFD" "b\"");
    EXPECT_EQ(to_pretty(value), "\"a\uFFFD" "b\"");
}

TEST(Json, ParseReturnsValueOrError) {
    Result<Json> good = parse_json("  {\"k\": [1, 2]}\n");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value()["k"][1], 2);
    // Text after a complete value is an error too, and so is the invalid byte that printing would
    // replace.
    for (const char* bad : {"", "{", "[1,]", "{} x", "\"\xFF\""}) {
        Result<Json> parsed = parse_json(bad);
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_EQ(parsed.error().text.rfind("json: ", 0), 0u) << parsed.error().text;
    }
}

TEST(Json, ParseErrorsQuoteAShortExcerptAndRefuseNulBytes) {
    struct Case {
        const char* desc;
        // Texts with a NUL are built with an explicit length, as a plain literal would end at it.
        // Offsets count from 0: {} fills bytes 0 and 1, so the NUL is at byte 2.
        std::string text;
        // A long excerpt keeps 40 characters, here the opening quote and 39 letters, then adds the
        // ellipsis.
        std::string quoted;
    } cases[] = {
        {"an unclosed text", "\"" + std::string(100000, 'a'), "last read: '\"" + std::string(39, 'a') + "…'"},
        {"a control character at the end of a long text", "[\"" + std::string(100000, 'b') + "\x01",
         "last read: '\"" + std::string(39, 'b') + "…'"},
        {"a short token stays whole", "[tru]", "last read: '[tru]'"},
        {"a NUL byte after a value", std::string("{}\0{}", 5), "NUL byte at byte 2"},
        {"a NUL byte inside a text", std::string("[\"a\0b\"]", 7), "NUL byte at byte 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<Json> parsed = parse_json(c.text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error().text.find(c.quoted), std::string::npos) << parsed.error().text;
        EXPECT_LT(parsed.error().text.size(), 300u) << parsed.error().text;
    }
}

// Puts inner inside depth arrays: nested(2, "1") gives [[1]].
std::string nested(size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Deeper values would overflow the stack when copied or printed.
TEST(Json, ParseRefusesValuesNestedDeeperThan512Levels) {
    EXPECT_TRUE(parse_json(nested(512)).ok());
    // An object counts as a level like an array: 1 + 511 is just accepted, 1 + 512 is refused.
    EXPECT_TRUE(parse_json("{\"a\":" + nested(511) + "}").ok());
    Result<Json> deep = parse_json(nested(513));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().text, "json: nested deeper than 512 levels");
    EXPECT_FALSE(parse_json("{\"a\":" + nested(512) + "}").ok());
    // Brackets inside texts, escaped quotes included, are no nesting.
    EXPECT_TRUE(parse_json(nested(500, "\"" + std::string(100, '[') + "\\\"{\"")).ok());
}

TEST(Json, TypedMemberReaders) {
    const Json object = Json::parse(R"({"t":"x","n":7,"neg":-1,"f":2.0,"b":true,"s":"7"})");
    EXPECT_EQ(text_or(object, "t"), "x");
    EXPECT_EQ(text_or(object, "n", "d"), "d");
    EXPECT_EQ(text_or(Json::array(), "t", "d"), "d");
    EXPECT_EQ(uint_or(object, "n", 0), 7u);
    // A negative number gives the fallback instead of wrapping round to a huge unsigned value.
    EXPECT_EQ(uint_or(object, "neg", 9), 9u);
    EXPECT_EQ(uint_or(object, "f", 9), 9u);  // a float is not an integer
    EXPECT_EQ(uint_or(object, "s", 9), 9u);
    EXPECT_EQ(int_or(object, "neg", 0), -1);
    EXPECT_TRUE(bool_or(object, "b", false));
    EXPECT_FALSE(is_true(object, "t"));
    EXPECT_EQ(find_member(object, "missing"), nullptr);
}

} // namespace
} // namespace kelo
