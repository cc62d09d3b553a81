/*
 * Checks the change plan by building small projects in temporary folders and comparing the answers
 * of `code_change_plan`. A bad folder, goal or file list as a whole ends in one line of refusal.
 * Past those checks the answer is JSON that sorts each requested file into `files` or into
 * `blocked` with a reason. A single blocked file turns the status of the whole plan to blocked,
 * while the ready ones are still listed.
 */
#include "tool_impls/code_change_plan.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kelo {
namespace {

// A well-formed list for the refusal rows, so that the folder is what gets refused there. The file
// itself is never created in that test.
const Json k_some_files = Json::array({"src/main.rs"});

TEST(CodeChangePlan, RefusesInTheOrderOfItsChecks) {
    testing::TempFolder base("plan");
    const std::string project = base.make_dir("p");
    // A plain file, passed as `dir` in the last row to show that existing is not enough.
    base.write("p/README", "r");
    struct Case {
        const char* desc;
        Json args;
        // Rows with several faults fix the order: arguments that are no object lack everything,
        // yet the folder is reported; a blank goal is reported before empty files. The NUL row
        // passes length 3 so that the string keeps what follows the NUL; cut there, it would name
        // the valid project. The name in "not a project" is what follows the last slash, so
        // "none/" leaves it empty.
        std::string expected;
    } cases[] = {
        {"no dir", {{"goal", "g"}, {"files", k_some_files}}, "变更计划失败:目录无效(要绝对路径)"},
        {"dir not a text", {{"dir", 5}, {"goal", "g"}, {"files", k_some_files}}, "变更计划失败:目录无效(要绝对路径)"},
        {"relative dir", {{"dir", "relative/p"}, {"goal", "g"}, {"files", k_some_files}},
         "变更计划失败:目录无效(要绝对路径)"},
        {"drive path", {{"dir", "C:\\proj"}, {"goal", "g"}, {"files", k_some_files}}, "变更计划失败:目录无效(要绝对路径)"},
        {"two dots inside a name", {{"dir", "/a/b..c"}, {"goal", "g"}, {"files", k_some_files}},
         "变更计划失败:目录无效(要绝对路径)"},
        {"a NUL cuts the folder short", {{"dir", project + std::string("\0/x", 3)}, {"goal", "g"}, {"files", k_some_files}},
         "变更计划失败:目录无效(要绝对路径)"},
        {"arguments not an object", Json::array({project}), "变更计划失败:目录无效(要绝对路径)"},
        {"blank goal before empty files", {{"dir", project}, {"goal", " \u3000 "}, {"files", Json::array()}},
         "变更计划失败:goal 不能为空"},
        {"empty files", {{"dir", project}, {"goal", "g"}, {"files", Json::array()}},
         "变更计划失败:files 不能为空;先 code_workspace_scan/find_files 找候选"},
        {"files not an array", {{"dir", project}, {"goal", "g"}, {"files", "src/main.rs"}},
         "变更计划失败:files 不能为空;先 code_workspace_scan/find_files 找候选"},
        {"missing folder", {{"dir", base.at("none")}, {"goal", "g"}, {"files", k_some_files}},
         "变更计划失败:不是项目目录:none"},
        {"missing folder with a slash", {{"dir", base.at("none") + "/"}, {"goal", "g"}, {"files", k_some_files}},
         "变更计划失败:不是项目目录:"},
        {"a file is no project", {{"dir", project + "/README"}, {"goal", "g"}, {"files", k_some_files}},
         "变更计划失败:不是项目目录:README"},
    };
    for (const Case& c : cases) EXPECT_EQ(code_change_plan(c.args), c.expected) << c.desc;
}

TEST(CodeChangePlan, GivesEveryFileItsReasonInOrder) {
    testing::TempFolder base("plan");
    const std::string project = base.make_dir("p");
    base.write("p/Cargo.toml", "[package]");
    base.write("p/src/main.rs", "fn main() {}");
    base.write("p/src/lib.rs", "");
    base.write("p/README", "r");
    base.write("p/tool.py", "");
    base.write("p/MAIN.RS", "");
    // A folder inside the project, which must be blocked as `not_file` and not as missing.
    base.make_dir("p/src/sub");
    // A sibling whose name begins with the project's is not inside it.
    base.write("pp/x.rs", "");
    base.write("outside/secret.rs", "");
    // The two links differ only in where they lead: `escape.rs` lies in the project but its target
    // does not, while the target of `alias.rs` is inside. The decision therefore has to follow the
    // link.
    base.link("p/escape.rs", base.at("outside/secret.rs"));
    base.link("p/alias.rs", "src/lib.rs");

    // Eighteen entries: fifteen end up blocked and three ready. The NUL entry has length 15,
    // eleven for "src/main.rs", one for the NUL and three for ".rs". Cut at the NUL it would
    // wrongly pass as an existing file.
    const Json files = Json::array({
        5, "  ", nullptr, "src/a..b.rs", "missing.rs", std::string("src/main.rs\0.rs", 15), "/etc/passwd",
        project + "/../pp/x.rs", base.at("pp/x.rs"), "escape.rs", "src/sub", "README", "tool.py", "MAIN.RS",
        " src/main.rs\n", project + "/src/main.rs", "alias.rs", "./src/../src/lib.rs",
    });
    // The blanks around the folder and the goal must be trimmed, as the goal check below shows.
    const Json result = Json::parse(code_change_plan({{"dir", " " + project + " "}, {"goal", " 修复 bug "}, {"files", files}}));
    // Blocked entries keep the value as it was given, even a number or null, so the caller can
    // recognise it. Two dots anywhere block a path before its existence matters: `src/a..b.rs`
    // does not exist but is not called missing, and `./src/../src/lib.rs` is refused although it
    // leads to a good file. The ending is compared with case, so `MAIN.RS` is not accepted.
    const Json expected_blocked = Json::array({
        {{"file", 5}, {"reason", "empty"}},
        {{"file", "  "}, {"reason", "empty"}},
        {{"file", nullptr}, {"reason", "empty"}},
        {{"file", "src/a..b.rs"}, {"reason", "path_traversal"}},
        {{"file", "missing.rs"}, {"reason", "missing"}},
        {{"file", std::string("src/main.rs\0.rs", 15)}, {"reason", "missing"}},
        {{"file", "/etc/passwd"}, {"reason", "outside_project"}},
        {{"file", project + "/../pp/x.rs"}, {"reason", "path_traversal"}},
        {{"file", base.at("pp/x.rs")}, {"reason", "outside_project"}},
        {{"file", "escape.rs"}, {"reason", "outside_project"}},
        {{"file", "src/sub"}, {"reason", "not_file"}},
        {{"file", "README"}, {"reason", "not_code_text"}},
        {{"file", "tool.py"}, {"reason", "not_code_text"}},
        {{"file", "MAIN.RS"}, {"reason", "not_code_text"}},
        {{"file", "./src/../src/lib.rs"}, {"reason", "path_traversal"}},
    });
    const Json ready_entry = {{"file", "src/main.rs"}, {"next", "read_file -> code_diff_preview -> code_patch"},
                              {"status", "ready"}};
    // The link is listed under the path of its target, so the later steps name `src/lib.rs` and
    // not `alias.rs`.
    const Json alias_entry = {{"file", "src/lib.rs"}, {"next", "read_file -> code_diff_preview -> code_patch"},
                              {"status", "ready"}};
    EXPECT_EQ(result["blocked"], expected_blocked);
    // Relative and absolute name the same file; named twice, listed twice.
    EXPECT_EQ(result["files"], Json::array({ready_entry, ready_entry, alias_entry}));
    EXPECT_EQ(result["goal"], "修复 bug");
    // Three files are ready, but the blocked ones decide the status and the next step.
    EXPECT_EQ(result["status"], "blocked");
    EXPECT_EQ(result["next"], "先修正 blocked 文件列表,不要 patch 越界/缺失目标");
    EXPECT_EQ(result["schema"], "kelo.code_change_plan.v1");
    // These commands go with the project's Cargo.toml; the next test has no such file and gets an
    // empty list.
    EXPECT_EQ(result["test_commands"], Json::array({"cargo check", "cargo test"}));
}

TEST(CodeChangePlan, AnswersCompactJsonWhenEveryFileIsReady) {
    testing::TempFolder base("plan");
    const std::string project = base.make_dir("p");
    base.write("p/ui/index.html", "<html>");
    const std::string result = code_change_plan({{"dir", project}, {"goal", "g"}, {"files", Json::array({"ui/index.html"})}});
    // The whole text is compared, which also pins the alphabetical keys, the missing blanks
    // between them and the Chinese text left unescaped. Both lists are present even when empty.
    EXPECT_EQ(result, R"({"blocked":[],"files":[{"file":"ui/index.html","next":"read_file -> code_diff_preview -> )"
                      R"(code_patch","status":"ready"}],"goal":"g","next":"按 files 顺序逐个 )"
                      R"(read_file/code_diff_preview/code_patch,全部完成后 run_tests 并 code_report","schema":)"
                      R"("kelo.code_change_plan.v1","status":"ready","test_commands":[]})");
}

} // namespace
} // namespace kelo
