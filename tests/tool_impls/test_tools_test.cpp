// test_plan and run_tests with fake cargo and npm first on PATH: they print
// their arguments and the real folder they were started in, which the
// answer carries (a run is confined to its project folder, so a fake cannot
// write a record anywhere else).
#include "tool_impls/test_tools.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/fake_path.h"
#include "support/process_watch.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"
#include "tool_impls/project_paths.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

const std::string k_not_allowed = "测试命令不在白名单;先用 test_plan 选择建议命令";

Json plan_args(Json dir) { return Json{{"dir", std::move(dir)}}; }
Json run_args(Json dir, Json command) { return Json{{"dir", std::move(dir)}, {"command", std::move(command)}}; }

std::string canonical(const std::string& path) { return canonical_path(path).value_or(path); }

class TestTools : public ::testing::Test {
protected:
    // A fake that prints each argument with a '|' after it, a line break
    // and `pwd -P`.
    void fake(std::string_view program) { m_fakes.add(program, "printf '%s|' \"$@\"; echo; pwd -P"); }
    // One that records its calls, for runs that must start nothing.
    void recorder(std::string_view program) { m_fakes.add_recorder(program); }

    testing::FakePath m_fakes;
    testing::TempFolder m_project{"test-tools-project"};
};

TEST_F(TestTools, ThePlanNamesTheCommandsAndWhy) {
    testing::TempFolder both("plan");
    both.write("Cargo.toml", "");
    both.write("src-tauri/Cargo.toml", "");
    testing::TempFolder npm("plan");
    npm.write("package.json", "{}");
    testing::TempFolder npm_lock("plan");
    npm_lock.write("package.json", "{}");
    npm_lock.write("package-lock.json", "{}");
    testing::TempFolder empty("plan");
    const std::string file = m_project.write("notes.txt", "x");
    struct Case {
        const char* desc;
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"relative", plan_args("proj"), "目录无效(要绝对路径)"},
        {"two dots", plan_args("/a/b..c"), "目录无效(要绝对路径)"},
        {"not a text", plan_args(5), "目录无效(要绝对路径)"},
        {"a file", plan_args(file), "测试计划失败:不是项目目录:notes.txt"},
        {"missing", plan_args(m_project.at("gone")), "测试计划失败:不是项目目录:gone"},
        {"nothing known", plan_args(empty.path()),
         "测试计划:未识别项目类型;建议先 list_dir/read_file 查看项目结构,再选择验证命令"},
        {"npm alone", plan_args(" " + npm.path() + " "),
         "测试计划(" + base_name(npm.path()) + "):\n- npm test\n原因:检测到 package.json\n"
         "next:按顺序运行,失败则按 repair policy 修复"},
        {"npm with a lock file", plan_args(npm_lock.path()),
         "测试计划(" + base_name(npm_lock.path()) + "):\n- npm run replay:ui\n- npm test\n原因:检测到 package.json\n"
         "next:按顺序运行,失败则按 repair policy 修复"},
        {"cargo and tauri", plan_args(both.path()),
         "测试计划(" + base_name(both.path()) +
             "):\n- cargo check\n- cargo test\n- cd src-tauri && cargo check\n- cd src-tauri && cargo test\n"
             "原因:检测到 Cargo.toml、检测到 Tauri/Rust 子项目\nnext:按顺序运行,失败则按 repair policy 修复"},
    };
    recorder("cargo");
    recorder("npm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(test_plan(c.args), c.answer);
    }
    // The plan runs nothing.
    EXPECT_EQ(m_fakes.calls("cargo"), Calls{});
    EXPECT_EQ(m_fakes.calls("npm"), Calls{});
}

TEST_F(TestTools, EachAllowedCommandRunsItsProgramWithoutAShell) {
    for (const char* file : {"Cargo.toml", "package.json", "src-tauri/Cargo.toml"}) m_project.write(file, "");
    fake("cargo");
    fake("npm");
    const std::string root = canonical(m_project.path());
    struct Case {
        std::string command;
        const char* program;
        std::vector<std::string> argv;
        std::string folder;
    };
    const Case cases[] = {
        {"cargo check", "cargo", {"check"}, root},
        {"  cargo test\n", "cargo", {"test"}, root},
        {"npm test", "npm", {"test"}, root},
        {"npm run replay:ui", "npm", {"run", "replay:ui"}, root},
        {"cd src-tauri && cargo check", "cargo", {"check"}, root + "/src-tauri"},
        {"cd src-tauri && cargo test", "cargo", {"test"}, root + "/src-tauri"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run_tests(run_args(m_project.path(), c.command)),
                  "测试通过:" + std::string(trim(c.command)) + "(已验证命令成功)\n" + join(c.argv, "|") + "|\n" + c.folder);
    }
}

TEST_F(TestTools, RefusalsRunNothing) {
    m_project.write("package.json", "{}");
    const std::string file = m_project.write("file.txt", "");
    recorder("cargo");
    recorder("npm");
    struct Case {
        const char* desc;
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"relative folder", run_args("proj", "npm test"), "目录无效(要绝对路径)"},
        {"two dots", run_args(m_project.path() + "/..", "npm test"), "目录无效(要绝对路径)"},
        {"a file", run_args(file, "npm test"), "测试失败:不是项目目录:file.txt"},
        {"two blanks", run_args(m_project.path(), "npm  test"), k_not_allowed},
        {"a capital", run_args(m_project.path(), "NPM test"), k_not_allowed},
        {"an extra argument", run_args(m_project.path(), "npm test -- --watch"), k_not_allowed},
        {"a chained command", run_args(m_project.path(), "npm test && rm -rf /"), k_not_allowed},
        {"not a text", run_args(m_project.path(), Json::array({"npm", "test"})), k_not_allowed},
        {"no Cargo.toml", run_args(m_project.path(), "cargo test"), k_not_allowed},
        {"no src-tauri", run_args(m_project.path(), "cd src-tauri && cargo test"), k_not_allowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(run_tests(c.args), c.answer);
    }
    EXPECT_EQ(m_fakes.calls("cargo"), Calls{});
    EXPECT_EQ(m_fakes.calls("npm"), Calls{});
}

TEST_F(TestTools, OutcomesBecomePassFailOrError) {
    m_project.write("package.json", "{}");
    struct Case {
        const char* desc;
        std::string body;
        std::string answer;
    };
    const Case cases[] = {
        {"silent failure", "exit 1", "测试失败:npm test(exit:1)\n(命令失败,无输出)"},
        {"both outputs", "echo ' 3 passed '; echo 'warn: slow' >&2; exit 0",
         "测试通过:npm test(已验证命令成功)\n3 passed\n(stderr) warn: slow"},
        {"failure with output", "echo 'FAIL a.test.js'; exit 2", "测试失败:npm test(exit:2)\nFAIL a.test.js"},
        // Confined, the end by a signal comes as bwrap reports it: 128 + 9.
        {"killed by a signal", "kill -9 $$", "测试失败:npm test(exit:137)\n(命令失败,无输出)"},
        {"2000 characters", "printf '%02000d' 0", "测试通过:npm test(已验证命令成功)\n" + std::string(1800, '0') + "…(已截断)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        m_fakes.add("npm", c.body);
        EXPECT_EQ(run_tests(run_args(m_project.path(), "npm test")), c.answer);
    }
    // Confirmed on a card, the run is the program's own, and so is its end.
    Json confirmed = run_args(m_project.path(), "npm test");
    confirmed["__kelo_confirmed"] = true;
    m_fakes.add("npm", "kill -9 $$");
    EXPECT_EQ(run_tests(confirmed), "测试失败:npm test(exit:-1)\n(命令失败,无输出)");
    // A project file that is a folder counts too.
    testing::TempFolder folder_file("test-tools");
    folder_file.make_dir("Cargo.toml");
    m_fakes.add("cargo", "");
    EXPECT_EQ(run_tests(run_args(folder_file.path(), "cargo check")), "测试通过:cargo check(已验证命令成功)\n(执行完毕,无输出)");
}

// A fake npm that tries to write each of `targets` and prints for each
// "wrote PATH" or "refused PATH".
std::string writes_each(const std::vector<std::string>& targets) {
    std::string list;
    for (const std::string& target : targets) list += " \"" + target + "\"";
    return "for f in" + list + "; do if { echo x > \"$f\"; } 2>/dev/null; then echo \"wrote $f\"; "
           "else echo \"refused $f\"; fi; done";
}

bool says(const std::string& answer, const std::string& line) { return answer.find(line) != std::string::npos; }

// Without a card, a test run writes in its project folder and a private
// /tmp only; once the user confirmed it on a card it runs as they allowed.
TEST_F(TestTools, ARunWithoutACardWritesOnlyItsProject) {
    m_project.write("package.json", "{}");
    testing::TempFolder outside("test-tools-outside");
    testing::TempHome home;
    home.write("package.json", "{}");
    const std::string root = canonical(m_project.path());
    const std::string home_root = canonical(home.path());
    m_fakes.add("npm", writes_each({"$PWD/inside", outside.at("escaped"), "$HOME/planted"}) + "; mkdir -p '" +
                           outside.path() + "' && echo x > '" + outside.at("escaped") + "' && echo private-temp");
    const std::string confined = run_tests(run_args(m_project.path(), "npm test"));
    EXPECT_TRUE(says(confined, "wrote " + root + "/inside")) << confined;
    EXPECT_TRUE(says(confined, "refused " + outside.at("escaped"))) << confined;
    EXPECT_TRUE(says(confined, "refused " + home.path() + "/planted")) << confined;
    // /tmp is the run's own: the folder is made there and gone with it.
    EXPECT_TRUE(says(confined, "private-temp")) << confined;
    EXPECT_TRUE(path_exists(m_project.at("inside")));
    EXPECT_FALSE(path_exists(outside.at("escaped")));
    EXPECT_FALSE(path_exists(home.path() + "/planted"));

    // A project that is the home folder is only read.
    const std::string in_home = run_tests(run_args(home.path(), "npm test"));
    EXPECT_TRUE(says(in_home, "refused " + home_root + "/inside")) << in_home;
    EXPECT_FALSE(path_exists(home.path() + "/inside"));

    m_fakes.add("npm", writes_each({outside.at("escaped")}));
    Json confirmed = run_args(m_project.path(), "npm test");
    confirmed["__kelo_confirmed"] = true;
    const std::string full = run_tests(confirmed);
    EXPECT_TRUE(says(full, "wrote " + outside.at("escaped"))) << full;
    EXPECT_TRUE(path_exists(outside.at("escaped")));
}

// A project inside a place confinement hides cannot run there: the user
// is asked, and told why.
TEST_F(TestTools, AProjectInASecretPlaceNeedsTheUser) {
    testing::TempHome home;
    home.write(".config/tool/package.json", "{}");
    const std::string project = canonical(home.path() + "/.config/tool");
    recorder("npm");
    EXPECT_EQ(run_tests(run_args(project, "npm test")),
              "测试需要确认:npm test(无法在隔离中运行:confinement: the working folder " + project +
                  " lies in a secret location)");
    EXPECT_TRUE(m_fakes.calls("npm").empty());
}

TEST_F(TestTools, AtTheLimitTheWholeCommandIsKilled) {
    m_project.write("Cargo.toml", "");
    // The grandchild would keep the pipes open and outlive the fake. It
    // runs in the run's own process namespace: it is found by its marker.
    const std::string marker = "kelo-grandchild-" + base_name(m_project.path());
    m_fakes.add("cargo", "sh -c 'touch started; sleep 30; echo late' " + marker + " & wait");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_tests(run_args(m_project.path(), "cargo test"), {.time_limit = 1s}),
              "测试超时:cargo test(超过 90 秒,已放弃)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(path_exists(m_project.at("started"))) << "the grandchild never ran";
    EXPECT_TRUE(testing::all_with_argument_gone(marker, 10s));
}

} // namespace
} // namespace kelo
