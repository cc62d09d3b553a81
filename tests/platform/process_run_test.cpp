/*
 * Runs short shell scripts and checks what a run reports: how it ended, the exit status, the
 * captured text and the lines passed to callbacks while the child still works. A run has to feed
 * stdin, drain both output pipes and watch the time limit and the cancel token all at once, and
 * many cases are built so that neglecting one of these would block. Such cases carry a time limit
 * or compare the time taken with the child's 30 second sleep, so a hang shows up as a failure. One
 * case also covers the line callback of a long-lived child.
 */
#include "platform/process_run.h"

#include <signal.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/child_process.h"
#include "support/process_fixture.h"
#include "support/process_watch.h"

namespace kelo {
namespace {

using testing::ProcessTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::becomes_gone;
using testing::must_run;
using testing::shell;
using testing::shell_run;

TEST_F(ProcessTest, LinesArriveWhileTheChildStillRuns) {
    // The child only goes on once the test has seen its first line, so a
    // reader that waits for the end would run into the time limit.
    const std::string flag = m_dir + "/seen";
    // The child polls for the flag file every 20 ms, and the callback below creates it on the
    // first line.
    ProcessOptions options = shell_run("echo first; while [ ! -e '" + flag + "' ]; do sleep 0.02; done; echo second");
    options.time_limit = 10s;
    std::vector<std::string> lines;
    options.on_stdout_line = [&](std::string_view line) {
        lines.emplace_back(line);
        if (line == "first") {
            // A failed assertion returns from the callback only; the flag would then be missing
            // and the time limit would end the run.
            ASSERT_TRUE(write_file_atomic(flag, "").ok());
        }
    };
    const ProcessResult result = must_run(options);
    EXPECT_EQ(result.end, RunEnd::Finished);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(result.standard_output, "first\nsecond\n");
}

TEST_F(ProcessTest, LinesAreCutOnNewlinesAndTheLastOneNeedsNone) {
    struct Case {
        const char* desc;
        const char* script;
        std::vector<std::string> lines;
        std::string whole;
    };
    // The callbacks and the capture differ on purpose: a callback line loses its newline and a
    // carriage return before it, while the captured text keeps each byte. For a\r\nb\r\n the lines
    // are a and b, and the whole is still six bytes.
    const Case cases[] = {
        {"last line without newline", "printf 'a\\nb'", {"a", "b"}, "a\nb"},
        {"only a partial line", "printf 'alone'", {"alone"}, "alone"},
        {"crlf endings", "printf 'a\\r\\nb\\r\\n'", {"a", "b"}, "a\r\nb\r\n"},
        {"empty lines kept", "printf '\\n\\nx\\n'", {"", "", "x"}, "\n\nx\n"},
        {"nothing printed", "true", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The same text on both streams: each has its own line buffer.
        ProcessOptions options = shell_run(std::string(c.script) + "; " + c.script + " >&2");
        std::vector<std::string> out_lines, err_lines;
        options.on_stdout_line = [&](std::string_view line) { out_lines.emplace_back(line); };
        options.on_stderr_line = [&](std::string_view line) { err_lines.emplace_back(line); };
        const ProcessResult result = must_run(options);
        EXPECT_EQ(out_lines, c.lines);
        EXPECT_EQ(err_lines, c.lines);
        EXPECT_EQ(result.standard_output, c.whole);
        EXPECT_EQ(result.standard_error, c.whole);
    }
}

TEST_F(ProcessTest, TimeLimitKillsTheWholeGroup) {
    const auto started = Clock::now();
    // The shell prints the pid of its background sleep and then waits, so two processes of the
    // group are alive when the limit strikes.
    ProcessOptions options = shell_run("sleep 30 & echo $!; wait");
    options.time_limit = 300ms;
    const ProcessResult result = must_run(options);
    const auto took = Clock::now() - started;
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    EXPECT_EQ(result.status.kind, ExitKind::Signalled);
    EXPECT_EQ(result.status.code, SIGKILL);
    // Far below the 30 seconds of the sleep, yet roomy enough for a slow machine.
    EXPECT_LT(took, 15s);
    // The grandchild held the pipe: end of output only came because it died.
    const pid_t grandchild = std::stoi(std::string(trim(result.standard_output)));
    EXPECT_TRUE(becomes_gone(grandchild, 10s)) << "sleep " << grandchild << " survived";
}

TEST_F(ProcessTest, TimeLimitStopsWaitingForAProgramThatClosedItsOutput) {
    const auto started = Clock::now();
    // With both streams sent to /dev/null the pipes reach their end at once. What remains is the
    // wait for the exit, and the limit has to cover that too.
    ProcessOptions options = shell_run("exec >/dev/null 2>&1; sleep 30");
    options.time_limit = 300ms;
    const ProcessResult result = must_run(options);
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    EXPECT_EQ(result.status.code, SIGKILL);
    EXPECT_LT(Clock::now() - started, 15s);
}

TEST_F(ProcessTest, TimeLimitDoesNotWaitForOutputHeldOutsideTheGroup) {
    // setsid takes the sleep out of our group, so the kill cannot close its pipe.
    const auto started = Clock::now();
    // The background job does not lead a group, so setsid becomes the sleep without forking and $!
    // is the sleep's own pid. The final exec turns the shell itself into the second sleep.
    ProcessOptions options = shell_run("setsid sleep 30 & echo $!; exec sleep 30");
    options.time_limit = 300ms;
    const ProcessResult result = must_run(options);
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    EXPECT_LT(Clock::now() - started, 15s);
    // The group kill did not reach this process, so the test ends it by the pid it printed.
    const pid_t outsider = std::stoi(std::string(trim(result.standard_output)));
    ::kill(outsider, SIGKILL);
}

TEST_F(ProcessTest, CancelTokenKillsTheChild) {
    CancelToken cancel;
    ProcessOptions options = shell_run("sleep 30");
    // The run gets a pointer, so the token must outlive it. The thread uses the same token and is
    // joined before the results are checked.
    options.cancel = &cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        cancel.cancel();
    });
    const auto started = Clock::now();
    const ProcessResult result = must_run(options);
    canceller.join();
    EXPECT_EQ(result.end, RunEnd::Cancelled);
    EXPECT_EQ(result.status.code, SIGKILL);
    EXPECT_LT(Clock::now() - started, 15s);
}

TEST_F(ProcessTest, MegabytesOnBothStreamsDoNotDeadlock) {
    // Alternating streams: a reader that drains one pipe at a time would stop
    // while the child blocks on the other.
    ProcessOptions options = shell_run(
        "yes out | head -c 3000000; yes err | head -c 3000000 >&2; yes out | head -c 1000; yes err | head -c 1000 >&2");
    size_t out_lines = 0;
    options.on_stdout_line = [&](std::string_view) { ++out_lines; };
    const ProcessResult result = must_run(options);
    EXPECT_EQ(result.end, RunEnd::Finished);
    EXPECT_EQ(result.standard_output.size(), 3001000u);
    EXPECT_EQ(result.standard_error.size(), 3001000u);
    // The search set holds the letters of one stream's text only, so a single byte of the other
    // stream's e would be found.
    EXPECT_EQ(result.standard_output.find_first_not_of("out\n"), std::string::npos);
    EXPECT_EQ(result.standard_error.find_first_not_of("er\n"), std::string::npos);
    // Each line is "out" and a newline, four bytes. 3000000 and 1000 both divide by four, so head
    // cuts at line ends and the count is exactly 750250.
    EXPECT_EQ(out_lines, 3001000u / 4);
}

TEST_F(ProcessTest, ACaptureLimitKeepsTheStartAndDrainsTheRest) {
    // The printf format prints one e for each of the ten arguments and nothing of the argument
    // itself.
    ProcessOptions options = shell_run("head -c 5000000 /dev/zero; printf 'e%.0s' $(seq 10) >&2; echo done > " + m_dir +
                                       "/end");
    size_t line_bytes = 0;
    options.on_stderr_line = [&](std::string_view line) { line_bytes += line.size(); };
    options.capture_limit = 4;
    const ProcessResult four = must_run(options);
    // The limit counts for each stream by itself: four zero bytes here and four of the ten e's
    // below.
    EXPECT_EQ(four.standard_output, std::string(4, '\0'));
    EXPECT_EQ(four.standard_error, "eeee");
    // The callback still got all ten bytes, so the limit cuts what is kept and not what the
    // callbacks see.
    EXPECT_EQ(line_bytes, 10u);
    options.capture_limit = 1u << 20;
    const ProcessResult result = must_run(options);
    // The child wrote everything and ended by itself.
    EXPECT_TRUE(result.success());
    // Of the 5000000 bytes 1048576 are kept, while the ten on the other stream fit whole.
    EXPECT_EQ(result.standard_output.size(), 1u << 20);
    EXPECT_EQ(result.standard_error, "eeeeeeeeee");
    EXPECT_TRUE(path_exists(m_dir + "/end"));
}

TEST_F(ProcessTest, StdinTextReachesTheChild) {
    std::string large;
    for (int i = 0; large.size() < 2000000; ++i) large += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* desc;
        std::string text;
    };
    const Case cases[] = {
        {"short text without newline", "hello\nworld"},
        // Larger than a pipe holds both ways: writing must go on while reading.
        {"megabytes echoed back", large},
        {"empty text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // cat writes back while it is still being fed. A run that wrote all its input before
        // reading would block with the large text, and the time limit would turn that into a
        // failure.
        ProcessOptions options{.spawn = {.argv = {"cat"}}, .stdin_text = c.text, .time_limit = 20s};
        const ProcessResult result = must_run(options);
        EXPECT_TRUE(result.success());
        EXPECT_EQ(result.standard_output, c.text);
    }
}

TEST_F(ProcessTest, WithoutStdinTextTheChildReadsEndOfInput) {
    // $$ is the shell's pid, so readlink shows the stdin of the child itself. cat returns at once
    // because /dev/null gives end of input.
    const ProcessResult result = must_run(shell_run("cat; echo done; readlink /proc/$$/fd/0"));
    EXPECT_EQ(result.end, RunEnd::Finished);
    EXPECT_EQ(result.standard_output, "done\n/dev/null\n");
}

TEST_F(ProcessTest, AChildThatIgnoresItsStdinDoesNotHurtUs) {
    // Writing to a pipe nobody reads raises SIGPIPE, which would end the test binary.
    ProcessOptions options{.spawn = shell("exit 4"), .stdin_text = std::string(4000000, 'x'), .time_limit = 20s};
    // Four million bytes do not fit into a pipe, so part of the text is still unwritten when the
    // child exits. The failed write must not hide the exit code.
    const ProcessResult result = must_run(options);
    EXPECT_EQ(result.end, RunEnd::Finished);
    EXPECT_EQ(result.status.code, 4);
}

TEST_F(ProcessTest, DiscardedOutputGoesToDevNull) {
    // Read through command substitution: dash applies a command's own
    // redirections to itself while the command runs.
    ProcessOptions options =
        shell_run("out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2); echo \"$out\" >&2; echo \"$err\"; echo gone");
    options.stdout_mode = OutputMode::Discard;
    const ProcessResult to_null = must_run(options);
    // The last two echoes went to /dev/null and left nothing to capture; the link's target came
    // over stderr, which was still captured.
    EXPECT_EQ(to_null.standard_output, "");
    EXPECT_EQ(to_null.standard_error, "/dev/null\n");
    options.stdout_mode = OutputMode::Capture;
    options.stderr_mode = OutputMode::Discard;
    // The same options with the modes swapped: now the target of stderr is printed on stdout,
    // followed by the last echo.
    EXPECT_EQ(must_run(options).standard_output, "/dev/null\ngone\n");
}

// Line callbacks get lines up to their cap: a longer one is skipped, never
// held, and the lines after it follow; what is captured stays whole.
TEST_F(ProcessTest, LineCallbacksSkipALinePastTheirCap) {
    // With a cap of 10 the first line just fits, the second is one byte too long even without its
    // carriage return, and the run of 100000 x is far past it. The last printf begins with the
    // newline that closes that run, so "end" is a line of its own.
    const std::string script = "printf '0123456789\\n0123456789a\\r\\nshort\\n'; head -c 100000 /dev/zero | tr '\\0' x; "
                               "printf '\\nend'";
    const std::vector<std::string> expected = {"0123456789", "short", "end"};
    struct Case {
        const char* desc;
        bool on_stderr;
        bool child_process;
    } cases[] = {
        {"stdout of a run", false, false},
        {"stderr of a run", true, false},
        {"stderr of a long-lived child", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        std::mutex mutex;
        std::vector<std::string> lines;
        const LineCallback keep = [&](std::string_view line) {
            // A long-lived child delivers its lines while the test looks at the same vector, so
            // both sides take the mutex.
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        // The braces make one command of the whole script, so the redirection applies to all its
        // parts.
        const std::string run = c.on_stderr ? "{ " + script + "; } >&2" : script;
        if (c.child_process) {
            Result<std::unique_ptr<ChildProcess>> spawned =
                ChildProcess::spawn({.spawn = shell(run), .on_stderr_line = keep, .max_stderr_line_bytes = 10});
            ASSERT_TRUE(spawned.ok()) << spawned.error().text;
            // The last line comes with the end of the output.
            const Clock::time_point limit = Clock::now() + 20s;
            // There is no result to wait for here, so the test polls until the last line has come
            // or 20 seconds have passed.
            while (Clock::now() < limit) {
                {
                    std::lock_guard lock(mutex);
                    if (!lines.empty() && lines.back() == "end") break;
                }
                std::this_thread::sleep_for(10ms);
            }
            // The child goes before the lines are compared below, where the mutex is no longer
            // taken.
            spawned->reset();
        } else {
            ProcessOptions options = shell_run(run);
            (c.on_stderr ? options.on_stderr_line : options.on_stdout_line) = keep;
            options.max_line_bytes = 10;
            const ProcessResult result = must_run(options);
            // The first three lines take 11, 13 and 6 bytes with their endings, 30 together; the
            // last 4 are a newline and "end". The skipped lines are in the capture.
            EXPECT_EQ((c.on_stderr ? result.standard_error : result.standard_output).size(), 30u + 100000u + 4u);
        }
        EXPECT_EQ(lines, expected);
    }
}

} // namespace
} // namespace kelo
