/*
 * Checks how the output of a test run becomes a JSON repair plan. The arguments are refused first
 * if the folder or the output is unusable. The output is then graded into a failure class and
 * kind, and its words are searched for file names, of which those that exist inside the project
 * become candidates with the line that named them. Class and candidates together decide the status
 * and the advice for the next step. The word rule is tested directly through named_file, the rest
 * through the finished plan.
 */
#include "tool_impls/code_repair_plan.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kelo {
namespace {

// A first line that grades the output as a failed test run. It names no file, so it adds no
// candidate of its own.
constexpr std::string_view k_failed = "测试失败:cargo test(exit:101)";

// For accepted arguments only: a refusal is plain text rather than JSON, and Json::parse would
// throw on it.
Json plan(const std::string& dir, const std::string& test_result) {
    return Json::parse(code_repair_plan({{"dir", dir}, {"test_result", test_result}, {"goal", "g"}}));
}

Json candidate(std::string_view file, std::string_view evidence) { return {{"evidence", evidence}, {"file", file}}; }

// An invalid folder is reported before an empty output, as the case with both shows. The NUL case
// appends the byte to a folder that exists, so cutting the path there would let it pass. A missing
// folder is named by its last component, which is empty after a trailing slash, so that answer
// ends at the colon.
TEST(CodeRepairPlan, RefusesInOrder) {
    testing::TempFolder project("repair");
    struct Case {
        const char* desc;
        Json args;
        std::string expected;
    } cases[] = {
        {"relative dir", {{"dir", "relative/path"}, {"test_result", "x"}}, "修复计划失败:目录无效(要绝对路径)"},
        {"a way up", {{"dir", "/a/../b"}, {"test_result", "x"}}, "修复计划失败:目录无效(要绝对路径)"},
        {"a NUL", {{"dir", project.path() + std::string("\0", 1)}, {"test_result", "x"}},
         "修复计划失败:目录无效(要绝对路径)"},
        {"bad dir before empty output", {{"dir", ""}, {"test_result", ""}}, "修复计划失败:目录无效(要绝对路径)"},
        {"empty output", {{"dir", project.path()}, {"test_result", " \n "}},
         "修复计划失败:test_result 不能为空;先 run_tests"},
        {"output not a text", {{"dir", project.path()}, {"test_result", Json::array({"x"})}},
         "修复计划失败:test_result 不能为空;先 run_tests"},
        {"missing folder", {{"dir", "/no/such/folder"}, {"test_result", "x"}}, "修复计划失败:不是项目目录:folder"},
        {"missing folder with a slash", {{"dir", "/no/such/folder/"}, {"test_result", "x"}},
         "修复计划失败:不是项目目录:"},
    };
    for (const Case& c : cases) EXPECT_EQ(code_repair_plan(c.args), c.expected) << c.desc;
}

// The output is lower-cased before matching, so "Test Timeout" and "Failed to compile." are found.
// When several signs are present the order decides: a timeout wins over a compile error, and a
// compile error over a panic. A bare "FAILED" is too little and stays unknown.
TEST(CodeRepairPlan, ReadsTheFailureKindFromTheLowerCasedOutput) {
    testing::TempFolder project("repair");
    struct Case {
        const char* output;
        const char* kind;
    } cases[] = {
        {"测试超时:cargo test", "timeout"},
        {"Test Timeout after 5s", "timeout"},
        {"抓到的是网页 HTML/JS 源码", "html_shell"},
        {"error[E0425]: cannot find value", "compile_error"},
        {"error: Could not compile `app`", "compile_error"},
        {"Failed to compile.", "compile_error"},
        {"thread 'main' panicked at src/lib.rs:3:1", "assertion"},
        {"assertion `left == right` failed", "assertion"},
        {"AssertionError: expected 1", "assertion"},
        {"FAIL src/App.test.tsx", "test_failure"},
        {"3 failed tests", "test_failure"},
        {"FAILED", "unknown"},
        {"测试失败:npm test(exit:1)", "unknown"},
        {"测试超时 error[E1]", "timeout"},
        {"error[E1] then panicked at x", "compile_error"},
    };
    for (const Case& c : cases) EXPECT_EQ(plan(project.path(), c.output)["failure_kind"], c.kind) << c.output;
}

TEST(NamedFile, CutsAfterTheFirstWholeExtension) {
    struct Case {
        const char* word;
        const char* file;
    } cases[] = {
        {"src/lib.rs:42:5", "src/lib.rs"},
        {"(file:///p/src/app.rs),", "/p/src/app.rs"},
        {"file://file://x.md", "x.md"},
        {"'src/a.js';", "src/a.js"},
        {"[`a.toml`]", "a.toml"},
        {"{ui/index.html}", "ui/index.html"},
        {"\"main.jsx\")", "main.jsx"},
        {"App.tsx:3", "App.tsx"},
        {"x.mjs:1:1", "x.mjs"},
        {"package.json", "package.json"},
        {"lib.rs.bak", "lib.rs"},
        {"main.rs_old", "main.rs"},
        {"dir.md/file.rs", "dir.md"},
        {"x.rsx", ""},
        {"a.json5", ""},
        {"v1.2.3", ""},
        {"README", ""},
        {"()", ""},
        {"src/(a).rs", "src/(a).rs"},
    };
    for (const Case& c : cases) EXPECT_EQ(named_file(c.word), c.file) << c.word;
}

// The project is the folder "p". Its neighbour "pp" begins with the same letters, so comparing
// paths as plain text without a separator would wrongly count pp/x.rs as inside.
class RepairCandidates : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"p/src/main.rs", "p/src/app.rs", "p/src/lib.rs", "p/README", "p/tool.py", "pp/x.rs",
                                 "outside/y.rs"}) {
            base.write(file, "x");
        }
        // The link lies in the project but leads out of it, so a check of the path text alone
        // would accept it.
        base.link("p/src/escape.rs", base.at("outside/y.rs"));
    }

    testing::TempFolder base{"repair"};
    // Uses `base`, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    const std::string project = base.at("p");
};

TEST_F(RepairCandidates, AFailedRunNamingAProjectFileIsReady) {
    const std::string output = std::string(k_failed) + "\n  --> src/main.rs:10:5\r\nat src/main.rs:20\n(file://" +
                               project + "/src/app.rs),";
    EXPECT_EQ(code_repair_plan({{"dir", project}, {"test_result", output}, {"goal", " 修登录 "}}),
              R"({"candidates":[{"evidence":"  --> src/main.rs:10:5","file":"src/main.rs"},{"evidence":"(file://)" +
                  project + R"(/src/app.rs),","file":"src/app.rs"}],"failure_class":"test_failed","failure_kind":)"
                  R"("unknown","goal":"修登录","next":"read_file 候选文件 -> 定位失败断言/编译错误 -> code_diff_preview )"
                  R"(-> code_patch -> run_tests -> code_report","repair_hint":"读取失败输出定位原因,修改代码后重新 )"
                  R"(run_tests 验证","schema":"kelo.code_repair_plan.v1","status":"ready"})");
}

TEST_F(RepairCandidates, FilesOutsideOrMissingNeedObservation) {
    // Each word fails for its own reason: outside by absolute path, by "../", by a similar folder
    // name or through a link; missing; without a known extension; or a folder. The last one does
    // lead to the real main.rs, but a path with ".." in it is not taken.
    const std::string output = std::string(k_failed) + "\n" + base.at("outside/y.rs") + " ../outside/y.rs " +
                               base.at("pp/x.rs") + " src/escape.rs src/gone.rs README tool.py src " +
                               base.at("p/../p/src/main.rs");
    // The slash after the project folder is accepted.
    const Json result = plan(project + "/", output);
    EXPECT_EQ(result["candidates"], Json::array());
    EXPECT_EQ(result["status"], "needs_observation");
    EXPECT_EQ(result["next"], "失败输出未给出明确文件;先 code_workspace_scan 关键词/读取测试输出上下文,再制定 patch");
}

TEST_F(RepairCandidates, OtherOutputIsNoTestFailureButListsFiles) {
    // Without a test run's first line the status is not_test_failure even though a file was found.
    // The kind and the candidates are still filled in, and the advice follows the status.
    const Json result = plan(project, "error[E0425]: cannot find value\n --> src/lib.rs:3:1");
    EXPECT_EQ(result["status"], "not_test_failure");
    EXPECT_EQ(result["failure_kind"], "compile_error");
    EXPECT_EQ(result["candidates"], Json::array({candidate("src/lib.rs", " --> src/lib.rs:3:1")}));
    EXPECT_EQ(result["next"], "这不是测试失败输出;先 run_tests 获取失败结果或按 failure_class 处理");
}

TEST_F(RepairCandidates, ATimeoutWithFilesIsReady) {
    // A timeout counts as a test failure here, so one existing file is enough for "ready".
    const Json result = plan(project, "测试超时:cargo test\nsrc/app.rs");
    EXPECT_EQ(result["failure_class"], "test_timeout");
    EXPECT_EQ(result["status"], "ready");
}

TEST_F(RepairCandidates, AFileNamedTwiceKeepsItsFirstLine) {
    // Evidence is the whole line, so lib.rs carries the second line including its mention of
    // main.rs, while main.rs keeps the first.
    const Json result = plan(project, std::string(k_failed) + "\nfirst src/main.rs:1\nsecond src/main.rs:2 src/lib.rs");
    EXPECT_EQ(result["candidates"], Json::array({candidate("src/main.rs", "first src/main.rs:1"),
                                                 candidate("src/lib.rs", "second src/main.rs:2 src/lib.rs")}));
}

TEST_F(RepairCandidates, KeepsTheFirstEightFilesAndClipsEvidence) {
    std::string output(k_failed);
    // The twelve files have to exist, or they would be dropped as missing and the limit of eight
    // would not be reached.
    for (int i = 0; i < 12; ++i) {
        base.write("p/src/f" + std::to_string(i) + ".rs", "x");
        output += "\nsrc/f" + std::to_string(i) + ".rs";
    }
    const Json result = plan(project, output);
    ASSERT_EQ(result["candidates"].size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(result["candidates"][i]["file"], "src/f" + std::to_string(i) + ".rs");

    // "src/main.rs " has 12 characters, and 208 more make the 220 that are kept before the
    // ellipsis.
    const Json long_line = plan(project, std::string(k_failed) + "\nsrc/main.rs " + std::string(300, 'x'));
    EXPECT_EQ(long_line["candidates"][0]["evidence"], "src/main.rs " + std::string(208, 'x') + "\u2026");
}

} // namespace
} // namespace kelo
