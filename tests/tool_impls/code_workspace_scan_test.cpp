/*
 * Runs the project scan on real temporary folders and checks the JSON text it answers with, or the
 * plain sentence it refuses with. A test builds a tree of files, links and odd entries, scans it
 * with or without a keyword, and compares candidates, key files, project kinds, test commands and
 * the hint for the next step. Candidates are sorted before comparison because the walk's order
 * depends on the file system. The folders are created anew inside the tests, so no test depends on
 * another's files.
 */
#include "tool_impls/code_workspace_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kelo {
namespace {

// Fits successful scans only: a refusal is a plain sentence and not JSON, so the refusal test
// calls code_workspace_scan itself.
Json scan(const Json& args) { return Json::parse(code_workspace_scan(args)); }

// The walk follows the system's listing order; compare candidates as a set.
Json sorted_candidates(const Json& result) {
    Json candidates = result.at("candidates");
    // Paths compare by bytes, so capitals come first: "src/Needle.ts" sorts before "src/found.rs".
    // Expected lists must be written in that order.
    std::sort(candidates.begin(), candidates.end(),
              [](const Json& a, const Json& b) { return a.at("path") < b.at("path"); });
    return candidates;
}

Json candidate(std::string_view match, std::string_view path) { return {{"match", match}, {"path", path}}; }

TEST(CodeWorkspaceScan, RefusesBadFolders) {
    testing::TempFolder base("scan");
    base.write("README", "r");
    // Two dots are refused anywhere in the path, even inside a name such as "a..b". The NUL needs
    // the explicit length 1, since a plain C string would end before it. The last two messages
    // show just the part after the final slash, which is empty for a path ending in one.
    struct Case {
        const char* desc;
        Json args;
        std::string expected;
    } cases[] = {
        {"no dir", Json::object(), "代码扫描失败:目录无效(要绝对路径)"},
        {"relative", {{"dir", "src"}}, "代码扫描失败:目录无效(要绝对路径)"},
        {"two dots", {{"dir", base.path() + "/a..b"}}, "代码扫描失败:目录无效(要绝对路径)"},
        {"a NUL", {{"dir", base.path() + std::string("\0", 1)}}, "代码扫描失败:目录无效(要绝对路径)"},
        {"a file", {{"dir", base.at("README")}}, "代码扫描失败:不是项目目录:README"},
        {"missing with a slash", {{"dir", base.at("gone") + "/"}}, "代码扫描失败:不是项目目录:"},
    };
    for (const Case& c : cases) EXPECT_EQ(code_workspace_scan(c.args), c.expected) << c.desc;
}

TEST(CodeWorkspaceScan, AnEmptyFolderIsUnknown) {
    testing::TempFolder project("scan");
    // The whole text is compared, which also fixes the order of the keys: they are sorted by name,
    // from "candidates" to "test_commands". The tab and the space around the path given below must
    // be gone from "dir".
    const std::string expected = R"({"candidates":[],"dir":")" + project.path() +
                                 R"(","key_files":[],"keyword":"","next":"next:用 keyword 重扫或 read_file )"
                                 R"(读取关键文件,再 code_diff_preview","project":["unknown"],"schema":)"
                                 R"("kelo.code_workspace_scan.v1","test_commands":[]})";
    EXPECT_EQ(code_workspace_scan({{"dir", "\t" + project.path() + " "}}), expected);
}

TEST(CodeWorkspaceScan, WithoutKeywordListsTopLevelKeyFiles) {
    testing::TempFolder project("scan");
    // The files hold just "x", which is not even valid JSON for package.json, so the results rest
    // on which paths exist and not on what is in them.
    for (const char* file : {"Cargo.toml", "package.json", "src-tauri/Cargo.toml", "src-tauri/src/main.rs",
                             "vite.config.mjs", "nested/Cargo.toml", "nested/ui/index.html", "src/main.rs"}) {
        project.write(file, "x");
    }
    // The folder ui is a link to a place outside the project, yet ui/index.html is expected among
    // both the key files and the candidates.
    testing::TempFolder elsewhere("scan-ui");
    elsewhere.write("index.html", "<html>");
    project.link("ui", elsewhere.path());

    const Json result = scan({{"dir", project.path()}});
    EXPECT_EQ(result["project"], Json::array({"rust", "node", "tauri"}));
    // The files under nested/ and the top-level src/main.rs are missing here on purpose: the names
    // count at their fixed places below the project folder and not at any depth. vite.config.mjs
    // is a key file but is not expected among the candidates below.
    EXPECT_EQ(result["key_files"], Json::array({"Cargo.toml", "package.json", "src-tauri/Cargo.toml",
                                                "src-tauri/src/main.rs", "ui/index.html", "vite.config.mjs"}));
    EXPECT_EQ(sorted_candidates(result),
              Json::array({candidate("key_file", "Cargo.toml"), candidate("key_file", "package.json"),
                           candidate("key_file", "src-tauri/Cargo.toml"),
                           candidate("key_file", "src-tauri/src/main.rs"), candidate("key_file", "ui/index.html")}));
    EXPECT_EQ(result["test_commands"], Json::array({"cargo check", "cargo test", "cd src-tauri && cargo check",
                                                    "cd src-tauri && cargo test", "npm test"}));
    EXPECT_EQ(result["next"], "next:用 keyword 重扫或 read_file 读取关键文件,再 code_diff_preview");
}

TEST(CodeWorkspaceScan, KeywordMatchesNamesAndContentIgnoringCase) {
    testing::TempFolder project("scan");
    // Never candidates: skipped folders, backups and files that are no code text.
    for (const char* file : {"node_modules/pkg/needle.js", "target/debug/needle.rs", "dist/needle.js",
                             "dist-ui/needle.js", ".git/needle.md", "old.kelo-bak/needle.rs", "src/needle.py"}) {
        // The text matches the keyword in every one of these files, so a path from this list would
        // show up as a candidate if its folder or extension were not passed over.
        project.write(file, "needle");
    }
    project.write("src/main.rs.kelo-bak", "needle");
    project.write("src/main.rs.kelo-bak-17", "needle");
    project.write("src/found.rs", "let NEEDLE = 1;");
    project.write("src/Needle.ts", "nothing here");
    // Matches by name and by content, but is expected once, as "name".
    project.write("src/needle_both.rs", "needle");
    // Found below with the keyword "äpfel", so ignoring case has to work beyond ASCII letters.
    project.write("src/unicode.md", "ÄPFEL und Birnen");
    // Invalid UTF-8 loses only the content match.
    project.write("src/broken.rs", "needle \xFF");
    project.write("src/needle_broken.rs", "\xFF");
    project.write("src/plain.rs", "no match");
    ::mkfifo(project.at("src/pipe.rs").c_str(), 0600);

    const Json result = scan({{"dir", project.path()}, {"keyword", " NeedLE "}});
    // The reported keyword loses its blanks but keeps its letters as typed; case is ignored for
    // matching alone.
    EXPECT_EQ(result["keyword"], "NeedLE");
    EXPECT_EQ(sorted_candidates(result),
              Json::array({candidate("name", "src/Needle.ts"), candidate("content", "src/found.rs"),
                           candidate("name", "src/needle_both.rs"), candidate("name", "src/needle_broken.rs")}));
    EXPECT_EQ(result["next"],
              "next:read_file 候选文件确认上下文 -> code_diff_preview -> code_patch -> run_tests -> code_report");
    EXPECT_EQ(result["project"], Json::array({"unknown"}));

    EXPECT_EQ(sorted_candidates(scan({{"dir", project.path()}, {"keyword", "äpfel"}})),
              Json::array({candidate("content", "src/unicode.md")}));
    const Json none = scan({{"dir", project.path()}, {"keyword", "absent"}});
    EXPECT_EQ(none["candidates"], Json::array());
    EXPECT_EQ(none["next"], "next:没有候选,换关键词或扩大到 find_files/search_files");
}

// Contents are read in pieces of 64 KiB: a match may span two of them, and a
// bad byte after the match still loses it.
TEST(CodeWorkspaceScan, ContentMatchesSpanTheReadersPieces) {
    const size_t piece = 64 * 1024;
    struct Case {
        const char* desc;
        std::string content;
        std::string keyword;
        bool matches;
    };
    // With 65533 blanks first, "NEE" ends the first piece and "DLE;" begins the second. With 65535
    // letters first, one of the three bytes of 界 lands in the first piece and two in the next, so
    // a piece cannot be judged as UTF-8 on its own. In the last case the bad byte is at offset 6 +
    // 131072, in the third piece, long after the match.
    const Case cases[] = {
        {"a word across two pieces", std::string(piece - 3, ' ') + "NEEDLE;", "needle", true},
        {"a character cut between two pieces", std::string(piece - 1, 'a') + "界面", "界面", true},
        {"a bad byte in a later piece", "needle" + std::string(2 * piece, ' ') + "\xFF", "needle", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempFolder project("scan");
        project.write("big.rs", c.content);
        const Json expected = c.matches ? Json::array({candidate("content", "big.rs")}) : Json::array();
        EXPECT_EQ(scan({{"dir", project.path()}, {"keyword", c.keyword}})["candidates"], expected);
    }
}

TEST(CodeWorkspaceScan, FollowsFolderLinksButWalksEachFolderOnce) {
    testing::TempFolder project("scan");
    project.write("src/a.rs", "needle");
    // Both this link and src/up lead back to the project folder. Following them without
    // remembering visited folders would go round in circles or report src/a.rs again under paths
    // such as self/src/a.rs. The folder behind "linked" is new to the walk, so its file counts,
    // under the link's name.
    project.link("self", project.path());
    project.link("src/up", "..");
    testing::TempFolder elsewhere("scan-linked");
    elsewhere.write("b.rs", "needle");
    project.link("linked", elsewhere.path());

    const Json result = scan({{"dir", project.path()}, {"keyword", "needle"}});
    EXPECT_EQ(sorted_candidates(result),
              Json::array({candidate("content", "linked/b.rs"), candidate("content", "src/a.rs")}));
}

TEST(CodeWorkspaceScan, StopsAtEighteenCandidates) {
    testing::TempFolder project("scan");
    // One file more than the limit. Which one is left out depends on the listing order, so the
    // test looks at the number of candidates and not at their paths.
    for (int i = 0; i < 19; ++i) project.write("src/m" + std::to_string(i) + ".rs", "needle");
    const Json result = scan({{"dir", project.path()}, {"keyword", "needle"}});
    EXPECT_EQ(result["candidates"].size(), 18u);
    EXPECT_EQ(result["next"],
              "next:read_file 候选文件确认上下文 -> code_diff_preview -> code_patch -> run_tests -> code_report");
}

} // namespace
} // namespace kelo
