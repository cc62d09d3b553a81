// Command execution with real children: `sh` through run_shell after the
// policy review, programs without a shell, and a fake python3 on PATH.
#include "runtime_kernel/exec.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/system_helpers.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "runtime_kernel/policy_review.h"
#include "support/cancel_later.h"
#include "support/fake_path.h"
#include "support/provider_environment.h"
#include "support/slow_guardian.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The expected texts are spelled out here, not taken from the runtime, so a change of wording
// there fails these tests.
const std::string k_finished = "(执行完毕,无输出)";
const std::string k_failed = "(命令失败,无输出)";
const std::string k_truncated = "…(已截断)";
const std::string k_timed_out = "命令超时(超过 25 秒,已放弃)";
// The title inside comes from the page under test. Both page.html and the HTML row of the merge
// table use "Demo", which lets them share this constant.
const std::string k_page_notice =
    "抓到的是网页 HTML/JS 源码,不是可直接回答的可读数据(title:Demo)。不要原样输出源码。请换策略:用浏览器观察页面/"
    "使用站内搜索或公开搜索结果/若需要登录则告诉用户需要登录后再查。";

// The count is in whole pieces, so a multi-byte character is never split: 3000 times "令" is 3000
// characters but 9000 bytes.
std::string repeated(std::string_view piece, size_t count) {
    std::string text;
    for (size_t index = 0; index < count; ++index) text += piece;
    return text;
}

// Looks every 50 ms and returns as soon as the path exists. A test that expects false pays for the
// whole limit.
bool appears_within(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (path_exists(path)) return true;
        std::this_thread::sleep_for(50ms);
    }
    // A last look catches a file that arrived during the final sleep.
    return path_exists(path);
}

// A workspace under a fresh HOME, no provider and no guardian mock: commands
// the rules ask about come back at once as needing confirmation.
class Exec : public ::testing::Test {
protected:
    Exec() {
        for (const char* name : {"KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "KELO_GUARDIAN_MOCK_JSON"})
            m_mocks.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest
        // does not allow that in a constructor.
        EXPECT_TRUE(create_directories(m_workspace).ok());
    }

    // Approvals the user gave earlier (prefixes or whole chains).
    void approve(std::initializer_list<std::string_view> entries) {
        m_home.write(".kelo/exec-approved-prefixes.json", to_pretty(text_array(entries)));
    }
    // Commands run in the workspace, so a file they create by a bare name is looked for here.
    std::string in_workspace(std::string_view name) const { return m_workspace + "/" + std::string(name); }

    // The order of these members matters. m_workspace is built from m_home's path and
    // m_workspace_variable from m_workspace, and destruction runs in reverse, so the variable's
    // guard ends before the home it points into.
    testing::TempHome m_home;
    testing::ProviderEnvironment m_providers;
    std::vector<std::unique_ptr<testing::ScopedEnv>> m_mocks;
    const std::string m_workspace = m_home.path() + "/work";
    testing::ScopedEnv m_workspace_variable{"KELO_WORKSPACE", m_workspace};
    testing::FakePath m_fakes;
};

TEST_F(Exec, AllowedCommandsAnswerWithTheirMergedOutput) {
    // The doubled backslash leaves \n for the shell's printf to turn into a line break. The spaces
    // and the blank line give the trimming something to remove on each stream.
    m_fakes.add("kelo-both", "printf '  out line \\n'; printf '\\n err line \\n' >&2");
    m_fakes.add("kelo-err", "printf 'only err\\n' >&2; exit 3");
    approve({"kelo-both", "kelo-err"});
    // At 3 bytes a character this file is 9000 bytes, so the pair of files shows that the limit
    // counts characters and not bytes.
    m_home.write("work/exact.txt", repeated("令", 3000));
    m_home.write("work/over.txt", repeated("令", 3001));
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, the b would become part of \xfe.
    m_home.write("work/bad.bin", "a\xff\xfe" "b");
    // The leading line break means the page has to be recognised even when the markup is not at
    // the first byte.
    m_home.write("work/page.html", "\n<!DOCTYPE html><html><head><title>Demo</title></head><body>x</body></html>");
    struct Case {
        const char* desc;
        std::string command;
        std::string answer;
    };
    // The cat rows name their files without a folder, so they also depend on the child starting in
    // the workspace. In the row with bad bytes each of the two becomes its own U+FFFD.
    const Case cases[] = {
        {"nothing printed, exit 0", "printf ''", k_finished},
        {"nothing printed, exit 1", "false", k_failed},
        {"both outputs, each trimmed", "kelo-both", "out line\n(stderr) err line"},
        {"standard error only, exit code not shown", "kelo-err", "(stderr) only err"},
        {"3000 characters stay whole", "cat exact.txt", repeated("令", 3000)},
        {"3001 characters are cut", "cat over.txt", repeated("令", 3000) + k_truncated},
        {"bytes that are no UTF-8", "cat bad.bin", "a\uFFFD\uFFFDb"},
        {"a web page", "cat page.html", k_page_notice},
        {"the workspace is the working folder", "pwd", std::filesystem::canonical(m_workspace).string()},
        {"the child's PATH", "echo $PATH", augmented_path()},
        {"white space around the command", "  \n printf ''  ", k_finished},
        {"no command", " \t\n ", "没有命令可执行"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(run_shell(c.command), c.answer);
    }
}

// How a command ended is its exit status, never the words it printed.
TEST_F(Exec, HowACommandEndedComesFromItsStatus) {
    m_fakes.add("kelo-err", "printf 'only err\\n' >&2; exit 3");
    // The shell replaces $$ with its own process id, so that entry makes the shell kill itself and
    // end by a signal instead of an exit status.
    approve({"kelo-err", "echo checking notes && test -f missing", "kill -9 $$", "sleep 3"});
    using enum ToolOutcome;
    struct Case {
        const char* desc;
        std::string command;
        ToolOutcome outcome;
        // Only the "sleep 3" row sets its own limit, so that it runs out after 300 ms; the other
        // rows keep the normal one.
        std::chrono::milliseconds limit = k_shell_time_limit;
    };
    const Case cases[] = {
        {"exit 0, the output says no", "echo 没问题", Done},
        {"exit 0, the output speaks of failure", "echo 失败的测试数: 0", Done},
        {"exit 1 without a word", "false", Failed},
        {"exit 1 after a harmless line", "echo checking notes && test -f missing", Failed},
        {"an error on standard error", "kelo-err", Failed},
        {"ended by a signal", "kill -9 $$", Failed},
        {"out of time", "sleep 3", Failed, 300ms},
        {"waiting for consent", "touch made", Refused},
        {"denied by the policy", "dd if=in of=out", Refused},
        {"no command", "  ", Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ToolAnswer answer = run_shell_answer(c.command, {.time_limit = c.limit});
        EXPECT_EQ(answer.outcome, c.outcome) << answer.text;
        // Each command runs a second time here, so a row must give the same result when repeated.
        EXPECT_EQ(answer.text, run_shell(c.command, {.time_limit = c.limit}));
    }
}

TEST_F(Exec, RefusedCommandsNeverStart) {
    // With its input present, dd could have written its output, so a missing "out" shows that it
    // never started.
    m_home.write("work/in", "data");
    const std::string denied = run_shell("dd if=in of=out");
    // The expected text is built from the review itself, which pins how the review is passed on
    // and leaves its wording free to change.
    EXPECT_EQ(denied, "命令被拒绝:" + to_compact(review_command("dd if=in of=out", "run_shell")));
    EXPECT_FALSE(path_exists(in_workspace("out")));

    // The spaces around the command are missing from the review expected below, so trimming has to
    // come before the review.
    const std::string asked = run_shell(" touch made ");
    EXPECT_EQ(asked, "命令需要确认:" + to_compact(review_command("touch made", "run_shell")));
    // The comparison above would hold for whatever the review decided; this pins the decision.
    EXPECT_TRUE(asked.find("\"decision\":\"ask_user\"") != std::string::npos) << asked;
    EXPECT_FALSE(path_exists(in_workspace("made")));
}

// A command the guardian approves still asks when its folder lies in a
// place confinement hides, and the review says why.
TEST_F(Exec, ApprovedCommandsInASecretPlaceAsk) {
    const std::string folder = m_home.path() + "/.config/work";
    ASSERT_TRUE(create_directories(folder).ok());
    const testing::ScopedEnv workspace("KELO_WORKSPACE", folder);
    const testing::ScopedEnv order("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "a");
    // The mocked guardian says yes, so the question can only come from where the folder lies.
    const testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", R"({"decision":"approve"})");
    const std::string prefix = "命令需要确认:";
    const std::string asked = run_shell("ls");
    // Fatal, because substr below throws when the answer is shorter than the prefix.
    ASSERT_TRUE(asked.starts_with(prefix)) << asked;
    const Json review = parse_json(asked.substr(prefix.size())).value_or(Json());
    EXPECT_EQ(review["decision"], "ask_user") << asked;
    EXPECT_EQ(review["reason"], "无法在隔离中运行,需要你确认:confinement: the working folder " +
                                    std::filesystem::canonical(folder).string() + " lies in a secret location")
        << asked;
}

TEST_F(Exec, AtItsLimitTheWholeCommandIsKilled) {
    approve({"sleep 3; touch late"});
    const auto started = Clock::now();
    // The touch comes after the sleep, so a shell that outlived its sleep would go on to create
    // the file.
    EXPECT_EQ(run_shell("sleep 3; touch late", {.time_limit = 300ms}), k_timed_out);
    // Waiting for the command would take its 3 s.
    EXPECT_LT(Clock::now() - started, 3000ms);
    // The watch of 3.5 s is longer than the sleep of 3 s, so a surviving command would have left
    // its file by the end of it.
    EXPECT_FALSE(appears_within(in_workspace("late"), 3500ms));
}

// The turn's token reaches the review: a command the guardian is still
// thinking about when its turn is cancelled is not waited for and not run.
TEST_F(Exec, ACommandWhoseTurnEndsDuringItsReviewNeverStarts) {
    const std::string marker = m_home.path() + "/make-ran";
    m_fakes.add("make", "touch " + marker);
    const testing::SlowGuardian guardian;
    CancelToken turn;
    const testing::CancelLater later(turn, 300ms);
    const std::string answer = run_shell("make build", {.cancel = &turn});
    // The guardian's verdict comes at 20 s.
    EXPECT_LT(Clock::now() - later.raised_at(), 10s);
    EXPECT_TRUE(answer.starts_with("命令需要确认:")) << answer;
    EXPECT_TRUE(contains(answer, "llm_guardian_timeout")) << answer;
    // Without this the test would also pass if the review had ended before it reached the
    // guardian.
    EXPECT_TRUE(guardian.was_asked(10s)) << "the guardian was not asked";
    EXPECT_FALSE(path_exists(marker));
}

TEST_F(Exec, TestCommandsRunWithoutAShell) {
    // A program that cannot be started is reported through error with the system's own message,
    // and there is no exit code because nothing ran.
    const CommandOutcome missing = run_test_command(m_workspace, "kelo-no-such-program", {"x"}, 10s);
    ASSERT_TRUE(missing.error.has_value());
    EXPECT_EQ(*missing.error, "No such file or directory");
    EXPECT_FALSE(missing.exit_code.has_value());
    EXPECT_FALSE(missing.timed_out);
    EXPECT_EQ(missing.standard_output, "");
    EXPECT_EQ(merge_command_output(missing, 1800), "No such file or directory");

    // The folder is handed over as a link, and the child is expected to see the resolved path.
    std::filesystem::create_directory_symlink(m_workspace, m_home.path() + "/link");
    const CommandOutcome folder = run_test_command(m_home.path() + "/link", "pwd", {}, 10s);
    // The line break is still there: the outcome holds the raw output, and trimming is left to
    // merge_command_output.
    EXPECT_EQ(folder.standard_output, std::filesystem::canonical(m_workspace).string() + "\n");
    EXPECT_EQ(folder.exit_code, 0);

    // printf repeats its format for each argument, so the bars show where one ends. "a b" stays in
    // one piece and $HOME;x is not expanded, as a shell would have done.
    const CommandOutcome arguments = run_test_command(m_workspace, "printf", {"%s|", "a b", "$HOME;x"}, 10s);
    EXPECT_EQ(arguments.standard_output, "a b|$HOME;x|");

    // Far more output than is kept: the first MiB, and the child ends normally.
    const CommandOutcome flood = run_test_command(m_workspace, "head", {"-c", "5M", "/dev/zero"}, 20s);
    // Of the 5 MiB written, 1,048,576 bytes are kept. The exit code of 0 below needs the rest to
    // be read and dropped: an unread pipe would block head until the limit, and a closed one would
    // make its writes fail.
    EXPECT_EQ(flood.standard_output.size(), 1u << 20);
    EXPECT_EQ(flood.exit_code, 0);
}

// A test run (as the code tools start them) finds its folder and none of
// the variables Kelo reads provider keys from. Confined (no card) it gets
// the small environment alone; confirmed, the user's variables too.
TEST_F(Exec, TestCommandsGetNoProviderKeys) {
    // The three values share the ending "-secret", so one search below also finds a key that was
    // passed on under another name.
    const testing::ScopedEnv deepseek("DEEPSEEK_API_KEY", "sk-deepseek-secret");
    const testing::ScopedEnv dashscope("DASHSCOPE_API_KEY", "sk-dashscope-secret");
    const testing::ScopedEnv ark("ARK_API_KEY", "sk-ark-secret");
    const testing::ScopedEnv own("KELO_TEST_OWN", "kept");
    const testing::ScopedEnv posix("POSIXLY_CORRECT", "1");
    const testing::ScopedEnv locale("LC_TIME", "C.UTF-8");
    for (const CommandAccess access : {CommandAccess::Confined, CommandAccess::Full}) {
        const bool confined = access == CommandAccess::Confined;
        SCOPED_TRACE(confined ? "confined" : "confirmed");
        const CommandOutcome run = run_test_command(m_workspace, "env", {}, 10s, nullptr, access);
        // Fatal, because the checks for absent names would pass on the empty output of a failed
        // run.
        ASSERT_EQ(run.exit_code, 0) << run.error.value_or(run.standard_error);
        // The added line break lets the first variable match the "\nNAME=" searches too. Anchored
        // like this, PWD= cannot be found inside OLDPWD=.
        const std::string lines = "\n" + run.standard_output;
        for (const char* name : {"DEEPSEEK_API_KEY=", "DASHSCOPE_API_KEY=", "ARK_API_KEY=", "-secret"})
            EXPECT_EQ(lines.find(name), std::string::npos) << name;
        // Compares two truth values: the variable must be there when confirmed and must be gone
        // when confined.
        EXPECT_EQ(lines.find("\nKELO_TEST_OWN=kept\n") != std::string::npos, !confined);
        EXPECT_EQ(lines.find("\nPOSIXLY_CORRECT=") != std::string::npos, !confined);
        EXPECT_NE(lines.find("\nLC_TIME=C.UTF-8\n"), std::string::npos);
        EXPECT_NE(lines.find("\nPWD=" + std::filesystem::canonical(m_workspace).string() + "\n"), std::string::npos);
        EXPECT_NE(lines.find("\nPATH=" + augmented_path() + "\n"), std::string::npos);
        EXPECT_EQ(lines.find("\nTMPDIR=/tmp\n") != std::string::npos, confined);
    }
}

TEST_F(Exec, PythonRunsUntilItsCallerCancels) {
    const std::string marker = m_home.path() + "/python-ran";
    // The fake exits with 9 unless its first argument is -c, so the test also pins how the code is
    // handed over. The second argument, where Python code would stand, only selects a branch.
    m_fakes.add("python3", "[ \"$1\" = -c ] || exit 9; case \"$2\" in path) printf %s \"$PATH\";; "
                           "utf8) printf %s \"$PYTHONUTF8\";; "
                           "slow) sleep 3; touch " + marker + ";; esac");
    const CommandOutcome path = run_python_thread("path", 60s, nullptr);
    EXPECT_EQ(path.standard_output, augmented_path());
    EXPECT_EQ(path.exit_code, 0);
    // UTF-8 argv and output whatever the locale says.
    EXPECT_EQ(run_python_thread("utf8", 60s, nullptr).standard_output, "1");

    CancelToken cancel;
    const testing::CancelLater later(cancel, 200ms);
    const auto started = Clock::now();
    // The limit of 60 s is far away, so only the cancel at 200 ms can end the run early. It is
    // reported by the same timed_out flag as a limit that ran out.
    const CommandOutcome slow = run_python_thread("slow", 60s, &cancel);
    EXPECT_TRUE(slow.timed_out);
    // Waiting for the program would take its 3 s.
    EXPECT_LT(Clock::now() - started, 3000ms);
    EXPECT_FALSE(appears_within(marker, 3500ms));
}

// Needs no fixture, since the outcomes are made by hand and no child is started.
TEST(MergeCommandOutput, JoinsTrimsReplacesAndCaps) {
    struct Case {
        const char* desc;
        CommandOutcome outcome;
        size_t cap;
        std::string merged;
    };
    // An outcome without output reads as finished only with exit code 0 and no time-out. The cap
    // counts characters, so "ab令" fits a cap of 3 although it has 5 bytes. An error passes by both
    // the trimming and the cap, while the web page notice replaces the output first and is then
    // cut.
    const Case cases[] = {
        {"an error as it is, uncapped", {.standard_output = "x", .error = "  no such thing  "}, 3, "  no such thing  "},
        {"both", {.standard_output = "\n out \n", .standard_error = "\terr\n", .exit_code = 2}, 100, "out\n(stderr) err"},
        {"stderr only", {.standard_error = "err", .exit_code = 0}, 100, "(stderr) err"},
        {"stdout only", {.standard_output = "out", .exit_code = 1}, 100, "out"},
        {"silent with 0", {.standard_output = " \n", .exit_code = 0}, 100, k_finished},
        {"silent with 1", {.exit_code = 1}, 100, k_failed},
        {"silent after a signal", {}, 100, k_failed},
        {"silent after a time-out", {.exit_code = 0, .timed_out = true}, 100, k_failed},
        {"exactly the cap", {.standard_output = "ab令"}, 3, "ab令"},
        {"one past the cap", {.standard_output = "ab令d"}, 3, "ab令" + k_truncated},
        {"the notice is capped too", {.standard_output = "<html><title>Demo</title>"}, 5,
         std::string(take_chars(k_page_notice, 5)) + k_truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(merge_command_output(c.outcome, c.cap), c.merged);
    }
}

} // namespace
} // namespace kelo
