// Checks of the name search behind find_files and search_files, on fixture
// trees in a temporary HOME.
#include "tool_impls/router_search.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// The hit paths of a "找到 N 个:" answer, sorted (the walk follows the
// system's listing order).
std::vector<std::string> hits_of(const std::string& answer, size_t expected_count) {
    const std::string head = "找到 " + std::to_string(expected_count) + " 个:\n";
    EXPECT_TRUE(answer.starts_with(head)) << answer;
    // An EXPECT does not stop the function, and cutting a head off a text that does not have it
    // would yield nonsense hits, so a wrong answer returns an empty list.
    if (!answer.starts_with(head)) return {};
    std::vector<std::string> hits = split(answer.substr(head.size()), '\n');
    std::sort(hits.begin(), hits.end());
    return hits;
}

Json find_args(const std::string& dir, const std::string& keyword) { return Json{{"dir", dir}, {"keyword", keyword}}; }

// The keyword is trimmed, and case is ignored both for it and for the skipped folder name:
// Node_Modules is passed over like node_modules. A folder whose name matches is a hit itself and
// is still searched inside.
TEST(FindFiles, MatchesNamesWithoutCaseAndSkipsHiddenAndNodeModules) {
    testing::TempHome home;
    const std::string root = home.path() + "/work";
    home.write("work/report.txt", "");
    home.write("work/REPORT.pdf", "");
    home.write("work/Reports/q1-report.md", "");
    home.write("work/.git/report-head", "");
    home.write("work/.venv/report.py", "");
    home.write("work/Node_Modules/report.js", "");
    home.write("work/other/notes.txt", "");
    // Listed in the byte order that hits_of sorts by: capitals come before small letters, so
    // REPORT.pdf precedes Reports, and report.txt comes last.
    const std::vector<std::string> expected = {root + "/REPORT.pdf", root + "/Reports", root + "/Reports/q1-report.md",
                                               root + "/report.txt"};
    EXPECT_EQ(hits_of(run_find_files(find_args(root, " Report ")), 4), expected);
}

// Each matching file lies in a folder the walk skips, so there is no hit. Although matching
// ignores case, the answer keeps the capital R of the keyword.
TEST(FindFiles, AnswersTheNotFoundTextWithTheKeywordAsGiven) {
    testing::TempHome home;
    const std::string root = home.path() + "/work";
    home.write("work/.git/Report.txt", "");
    home.write("work/.venv/Report.txt", "");
    home.write("work/node_modules/Report.txt", "");
    home.write("work/NODE_MODULES/Report.txt", "");
    EXPECT_EQ(run_find_files(find_args(root, "Report")), "「" + root + "」下没找到含「Report」的文件");
}

// Lowering ASCII letters alone would leave Ä unchanged and miss the first file. The second file
// lies outside the searched folder and can be reached just through the link.
TEST(FindFiles, LowersFullUnicodeAndFollowsLinks) {
    testing::TempHome home;
    const std::string root = home.path() + "/work";
    home.write("work/ÄRGER.txt", "");
    home.write("elsewhere/Ärger-2.txt", "");
    const std::string link = root + "/linked";
    ASSERT_EQ(::symlink((home.path() + "/elsewhere").c_str(), link.c_str()), 0);
    // A hit is reported by the path the walk took, through the link, and not by the place the link
    // leads to. The Ä starts with byte 0xC3, so it sorts after the l of linked.
    const std::vector<std::string> expected = {root + "/linked/Ärger-2.txt", root + "/ÄRGER.txt"};
    EXPECT_EQ(hits_of(run_find_files(find_args(root, "ärger")), 2), expected);
}

TEST(FindFiles, ChecksTheFolderBeforeTheKeyword) {
    testing::TempHome home;
    struct Case {
        const char* desc;
        Json args;
        std::string expected;
    };
    // The first row is wrong in both arguments and must answer about the folder, which fixes the
    // order of the checks. A file given as the folder gets the same answer as a missing one.
    const Case cases[] = {
        {"relative folder, empty keyword", find_args("Documents", ""), "目录无效(要绝对路径)"},
        {"no folder at all", Json{{"keyword", "x"}}, "目录无效(要绝对路径)"},
        {"blank keyword", find_args(home.path(), "  "), "找什么关键词?"},
        {"missing folder", find_args(home.path() + "/gone", "x"), "搜不了:目录不存在: " + home.path() + "/gone"},
        {"a file as folder", find_args(home.write("f.txt", ""), "x"), "搜不了:目录不存在: " + home.path() + "/f.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(run_find_files(c.args), c.expected);
    }
}

// There are 61 matching names: 60 files at the top and one in deeper, whose own name does not
// match. Which 50 are returned depends on the listing order, so the test checks the count alone.
TEST(SearchTree, StopsAtTheFiftiethHit) {
    testing::TempHome home;
    for (int i = 0; i < 60; ++i) home.write("many/hit-" + std::to_string(i), "");
    home.write("many/deeper/hit-deep", "");
    const std::string answer = search_tree(home.path() + "/many", "hit");
    EXPECT_EQ(hits_of(answer, 50).size(), 50u);
}

TEST(SearchTree, TakesAtMost1200Folders) {
    testing::TempHome home;
    // A chain of nested folders: the root is the first folder taken, its
    // child the second, and so on. A hit lies in the 1200th and the 1201st.
    std::string relative = "chain";
    // The loop runs 1199 times, so with the root the chain has 1200 folders. One more level for
    // the second file makes the 1201st.
    for (size_t taken = 1; taken < 1200; ++taken) relative += "/d";
    const std::string within = home.write(relative + "/zz-hit-1200", "");
    home.write(relative + "/d/zz-hit-1201", "");
    const std::string root = home.path() + "/chain";
    // The file in the last folder allowed is found, and the one a level deeper is not. The answer
    // is an ordinary result that does not mention the limit.
    EXPECT_EQ(search_tree(root, "zz-hit"), "找到 1 个:\n" + within);
    // The limits are the walk's parameters.
    EXPECT_EQ(search_tree(root, "zz-hit", {.folders = 3, .hits = 50}), "「" + root + "」下没找到含「zz-hit」的文件");
}

// This tool takes no folder. The search starts at HOME, and hits are given as absolute paths.
TEST(SearchFiles, SearchesTheHomeFolder) {
    testing::TempHome home;
    home.write("Documents/简历-2024.pdf", "");
    EXPECT_EQ(run_search_files(Json{{"query", "简历"}}), "找到 1 个:\n" + home.path() + "/Documents/简历-2024.pdf");
    EXPECT_EQ(run_search_files(Json{{"query", " "}}), "搜什么?");
    // A missing query is answered like a blank one.
    EXPECT_EQ(run_search_files(Json::object()), "搜什么?");
}

TEST(SearchFiles, WithoutAHomeFolderCannotSearch) {
    testing::TempHome home;
    testing::ScopedEnv no_home("HOME", std::nullopt);
    testing::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    // The query is valid, so the failure concerns the folder. With both variables unset its path
    // is empty, and the message ends right after the colon and blank.
    EXPECT_EQ(run_search_files(Json{{"query", "简历"}}), "搜不了:目录不存在: ");
}

} // namespace
} // namespace kelo
