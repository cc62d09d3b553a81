// The observation runner with a fake python3 first on PATH (a real child
// process), and the one-pass filling of program texts.
#include "tool_impls/observe_runner.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/fake_path.h"
#include "support/hung_program.h"
#include "support/process_watch.h"
#include "support/temp_folder.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands after the 4000 characters that are kept, so a cut answer as a whole is longer than 4000
// characters.
const std::string k_truncated = "…(已截断)";

// Counts pieces, not bytes: repeated("汉", 4000) is 4000 characters but 12000 bytes of UTF-8.
std::string repeated(std::string_view piece, size_t count) {
    std::string text;
    for (size_t index = 0; index < count; ++index) text += piece;
    return text;
}

// The fake prints its program text, or does what a few fixed programs name.
class ObserveRunner : public ::testing::Test {
protected:
    // The script exits with 9 and prints nothing unless its first argument is -c, so a wrong call
    // fails the expectations on printed text. Its last branch echoes the program, which lets a
    // case choose the exact output by passing it as the program.
    ObserveRunner() {
        m_fakes.add("python3", "[ \"$1\" = -c ] || exit 9\n"
                               "case \"$2\" in\n"
                               "both) printf ' a \\n'; printf 'b\\n' >&2;;\n"
                               "stderr) printf 'oops' >&2; exit 1;;\n"
                               "blank) printf ' \\n\\t';;\n"
                               "silent-failure) exit 1;;\n"
                               "*) printf '%s' \"$2\";;\n"
                               "esac\n");
    }

    testing::TempFolder m_folder{"observe-runner"};
    testing::FakePath m_fakes;
};

// Each stream is trimmed by itself and standard error gets its label: " a \n" and "b\n" become
// "a\n(stderr) b". The exit code decides the text only when both streams are blank.
TEST_F(ObserveRunner, NormalisesWhatTheProgramPrinted) {
    struct Case {
        const char* desc;
        std::string program;
        std::string output;
    };
    // The first four programs name branches of the fake script; the others are echoed. The two
    // rows of 汉 show that the limit counts characters: 4000 of them pass whole although they take
    // 12000 bytes.
    const Case cases[] = {
        {"both streams, one line feed", "both", "a\n(stderr) b"},
        {"standard error only, whatever the exit code", "stderr", "(stderr) oops"},
        {"only white space with 0", "blank", "(执行完毕,无输出)"},
        {"nothing with 1", "silent-failure", "(命令失败,无输出)"},
        {"Unicode white space is trimmed", "\u3000 kelo \u3000", "kelo"},
        {"4000 characters stay whole", repeated("a", 4000), repeated("a", 4000)},
        {"4001 characters are cut", repeated("a", 4001), repeated("a", 4000) + k_truncated},
        {"characters, not bytes", repeated("汉", 4000), repeated("汉", 4000)},
        {"4001 Chinese characters are cut", repeated("汉", 4001), repeated("汉", 4000) + k_truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The failure label must not show up here: a program that ran and exited with 1 is still
        // an observation, not a failure of the runner.
        EXPECT_EQ(run_python_observer(c.program, 10, "x_failed"), c.output);
    }
}

TEST_F(ObserveRunner, PassesTheProgramAsTheArgumentOfDashC) {
    // Takes the place of the fixture's script, which would have echoed the program instead of
    // printing "ok".
    m_fakes.add_recorder("python3", "printf ok");
    EXPECT_EQ(run_python_observer("print('a b')\n", 10, "x_failed"), "ok");
    const std::vector<std::vector<std::string>> calls = m_fakes.calls("python3");
    ASSERT_EQ(calls.size(), 1u);
    // The blank, the quotes and the final line feed arrive in one argument, so no shell has split
    // or unquoted the program.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-c", "print('a b')\n"}));
}

// A program that never ends is stopped with its whole process group at the
// limit, or as soon as its turn is cancelled.
TEST_F(ObserveRunner, EndsTheProgramsProcessGroupAtTheLimitOrWithItsTurn) {
    const testing::HungProgram python(m_fakes, "python3");
    {
        SCOPED_TRACE("at the limit");
        const auto started = Clock::now();
        // The limit is in seconds. The answer is the caller's label, a colon and the timeout text.
        EXPECT_EQ(run_python_observer("print(1)", 1, "platform_trends_failed"), "platform_trends_failed:观察超时");
        const auto waited = Clock::now() - started;
        // The lower bound shows that the limit itself ended the call and not an early failure; the
        // upper one leaves room for a slow machine.
        EXPECT_GE(waited, 1s);
        EXPECT_LT(waited, 15s);
        const std::optional<pid_t> pid = python.child();
        ASSERT_TRUE(pid);
        // Ending only the direct child would leave this process running, so its end shows that the
        // whole group was stopped.
        EXPECT_TRUE(testing::becomes_gone(*pid, 5s)) << "sleep " << *pid << " survived the limit";
    }
    {
        SCOPED_TRACE("cancelled");
        // The first run's process must not be mistaken for the one started below.
        python.forget();
        CancelToken turn;
        // Written by the canceller thread and read here only after join(), which orders the two
        // accesses without a lock.
        Clock::time_point raised{};
        // Raised once the program runs, so its grandchild is there to be stopped.
        std::thread canceller([&] {
            (void)python.child();
            // Taken before the cancel, so the measured span covers all of the cancellation.
            raised = Clock::now();
            turn.cancel();
        });
        const std::string answer = run_python_observer("print(1)", 40, "browser_observe_failed", &turn);
        const Clock::time_point answered = Clock::now();
        canceller.join();
        // A cancelled turn gives the same text as a reached limit; the caller cannot tell them
        // apart by the answer.
        EXPECT_EQ(answer, "browser_observe_failed:观察超时");
        // Well before the 40 s limit.
        EXPECT_LT(answered - raised, 20s);
        const std::optional<pid_t> pid = python.child();
        ASSERT_TRUE(pid);
        EXPECT_TRUE(testing::becomes_gone(*pid, 5s)) << "sleep " << *pid << " survived its turn";
    }
}

// 200 * 1024 is 204800 bytes, above the limit of 131072, so the start itself fails and the
// system's error text follows the label.
TEST_F(ObserveRunner, ReportsAProgramThatCannotStart) {
    // Linux takes no single argument over 128 KiB.
    EXPECT_EQ(run_python_observer(repeated("#", 200 * 1024), 10, "browser_observe_failed"),
              "browser_observe_failed:python 启动失败:Argument list too long");
}

// An inserted value is not scanned again: the query contains "@@limit@@", and that stays as it is
// while the real @@limit@@ becomes 3. Names without a value and stray @@ stay too.
TEST(FillProgram, PutsJsonTextsInOnePass) {
    const std::string filled =
        fill_program("Q = @@query@@\nN = @@limit@@\nkeep @@other@@ and a@@b c@@query@@ @@",
                     {{"query", "@@limit@@ \"\\'''\n😀汉"}, {"limit", 3}});
    // Text goes in with its JSON quotes and escapes, so a line feed turns into \n and cannot break
    // the program's line.
    EXPECT_EQ(filled, "Q = \"@@limit@@ \\\"\\\\'''\\n😀汉\"\nN = 3\nkeep @@other@@ and a@@b c\"@@limit@@ \\\"\\\\'''\\n😀汉\" @@");
    // Invalid UTF-8 cannot stop the call.
    EXPECT_EQ(fill_program("@@v@@", {{"v", std::string("a\xff")}}), "\"a\xef\xbf\xbd\"");
}

} // namespace
} // namespace kelo
