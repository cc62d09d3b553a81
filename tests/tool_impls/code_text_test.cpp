/*
 * Checks four text helpers: deciding from a path whether a file counts as code text, reading a
 * trimmed text out of JSON arguments, building preview entries for replacements, and turning texts
 * into bullet lines. The tests pass literal input straight to a helper and compare its return
 * value, so they touch no files and share no state.
 */
#include "tool_impls/code_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(IsCodeTextFile, TakesTheExtensionOfTheLastComponentExactly) {
    struct Case {
        const char* path;
        bool code_text;
    } cases[] = {
        {"/p/src/main.rs", true},   {"App.tsx", true},       {"ui/index.html", true},  {"a.b.toml", true},
        {"x.mjs", true},            {"package.json", true},  {"notes.md", true},       {"README", false},
        {".env", false},            {"/p/.rs", false},       {"MAIN.RS", false},       {"x.Rs", false},
        {"x.py", false},            {"x.txt", false},        {"x.", false},            {"main.rs.kelo-bak", false},
        {"src.rs/Makefile", false}, {"dir.d/README", false}, {"a.json.bak", false},    {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_code_text_file(c.path), c.code_text) << c.path;
}

TEST(TrimmedArg, ReadsTextsOnly) {
    const Json args = {{"dir", "\u3000 /p \n"}, {"number", 5}, {"null", nullptr}};
    EXPECT_EQ(trimmed_arg(args, "dir"), "/p");
    EXPECT_EQ(trimmed_arg(args, "number"), "");
    EXPECT_EQ(trimmed_arg(args, "null"), "");
    EXPECT_EQ(trimmed_arg(args, "missing"), "");
    EXPECT_EQ(trimmed_arg(Json::array({"x"}), "dir"), "");
}

TEST(PreviewFileEntries, ClipsTextsAndKeepsPaths) {
    const std::string long_path = "/p/" + std::string(400, 'd') + "/main.rs";
    // The two old texts sit on either side of the limit: 300 characters stay whole, 301 are cut to
    // 300 plus an ellipsis. The 411-character path must come back uncut.
    const std::vector<PrecheckedReplacement> replacements = {
        {.path = long_path, .old_text = std::string(300, 'o'), .new_text = "a\nb"},
        {.path = "/p/b.rs", .old_text = std::string(301, 'o'), .new_text = ""},
    };
    // Inside the raw string the JSON text a\\nb parses to a backslash and an n, so the preview is
    // expected to show a line break as those two characters.
    const Json expected = Json::parse(R"([
        {"matches": 1, "new": "a\\nb", "old": ")" + std::string(300, 'o') + R"(", "path": ")" + long_path + R"("},
        {"matches": 1, "new": "", "old": ")" + std::string(300, 'o') + "\u2026" + R"(", "path": "/p/b.rs"}
    ])");
    EXPECT_EQ(preview_file_entries(replacements), expected);
    EXPECT_EQ(preview_file_entries({}), Json::array());
}

TEST(BulletLines, PrefixesEveryText) {
    const std::vector<std::string> texts = {"cargo test", "- already a bullet", ""};
    EXPECT_EQ(bullet_lines(texts), (std::vector<std::string>{"- cargo test", "- - already a bullet", "- "}));
    EXPECT_TRUE(bullet_lines({}).empty());
}

} // namespace
} // namespace kelo
