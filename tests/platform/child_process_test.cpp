/*
 * Drives real children, cat and short shell scripts, through ChildProcess to pin down its line
 * reading, its stdin, its stderr callback, waiting and the end of its process group. A script
 * usually prints a line or a pid first, and the test reads that before it acts, so that it knows
 * how far the child has come. Reads and waits carry time limits, so a broken child fails a test
 * instead of hanging it. Where a callback shares data with the test body, a mutex guards that
 * data.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/process_fixture.h"
#include "support/process_watch.h"

namespace kelo {
namespace {

using testing::ProcessTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::becomes_gone;
using testing::is_gone;
using testing::shell;

// Reads the open descriptors from Linux's /proc. The names are sorted because a directory is
// walked in no set order, and sorted as text, so "10" would come before "2". The iterator throws
// if the process is gone, so the child must still be running.
std::vector<std::string> descriptors_of(pid_t pid) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// With an error code passed in, a link that cannot be read gives an empty string instead of an
// exception, and the caller's comparison fails. A pipe reads as "pipe:" and its inode number, so
// two equal texts mean the same pipe.
std::string link_target(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// With a limit of 10, a line of exactly ten characters still passes, and the CR before its newline
// is neither returned nor counted against it. Lines before the long one are delivered normally;
// the long one gives TooLong and none of its text is checked.
TEST_F(ProcessTest, AChildsStdoutLinePastTheLimitEndsItsReading) {
    struct Case {
        const char* desc;
        std::string input;
        std::vector<std::string> lines;
        LineStatus end;
    } cases[] = {
        {"lines of the limit, CR LF too", "0123456789\nabcdefghij\r\n", {"0123456789", "abcdefghij"}, LineStatus::Ended},
        {"a long line after a short one", "a\n" + std::string(100000, 'b') + "\nc\n", {"a"}, LineStatus::TooLong},
        {"a long line that never ends", "a\n" + std::string(100000, 'b'), {"a"}, LineStatus::TooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<std::unique_ptr<ChildProcess>> spawned =
            ChildProcess::spawn({.spawn = {.argv = {"cat"}}, .max_line_bytes = 10});
        ASSERT_TRUE(spawned.ok()) << spawned.error().text;
        ChildProcess& child = *spawned.value();
        ASSERT_TRUE(child.write_stdin(c.input).ok());
        // Only the first case reaches the end of input. The other two must report TooLong while
        // cat still has its stdin open, and in the last no newline ever comes, so the limit has to
        // be noticed on an unfinished line.
        if (c.end == LineStatus::Ended) child.close_stdin();
        for (const std::string& expected : c.lines) {
            LineRead read = child.read_line(5s);
            EXPECT_EQ(read.status, LineStatus::Line);
            EXPECT_EQ(read.line, expected);
        }
        EXPECT_EQ(child.read_line(5s).status, c.end);
    }
}

TEST_F(ProcessTest, ChildProcessRoundTripThroughCat) {
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn({.spawn = {.argv = {"cat"}}});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ChildProcess& child = *spawned.value();
    EXPECT_GT(child.pid(), 0);

    ASSERT_TRUE(child.write_stdin("hello\n").ok());
    LineRead first = child.read_line(5s);
    EXPECT_EQ(first.status, LineStatus::Line);
    EXPECT_EQ(first.line, "hello");

    // Past its start-up (which opens locale files), cat holds only the three
    // standard streams: stderr on /dev/null without a callback, and stdout a
    // pipe of our own rather than our stdout.
    EXPECT_EQ(descriptors_of(child.pid()), (std::vector<std::string>{"0", "1", "2"}));
    const std::string proc = "/proc/" + std::to_string(child.pid()) + "/fd/";
    EXPECT_EQ(link_target(proc + "2"), "/dev/null");
    EXPECT_TRUE(link_target(proc + "1").starts_with("pipe:"));
    EXPECT_NE(link_target(proc + "1"), link_target("/proc/self/fd/1"));
    // Nothing was written since "hello", so cat is silent. A timeout is a status of its own and
    // not an end: the reads after it go on as before.
    EXPECT_EQ(child.read_line(50ms).status, LineStatus::TimedOut);
    ASSERT_TRUE(child.write_stdin("a\nb").ok());
    EXPECT_EQ(child.read_line(5s).line, "a");
    child.close_stdin();
    // The last line without a newline comes once cat ends.
    LineRead last = child.read_line(5s);
    EXPECT_EQ(last.status, LineStatus::Line);
    EXPECT_EQ(last.line, "b");
    EXPECT_EQ(child.read_line(5s).status, LineStatus::Ended);
    std::optional<ExitStatus> status = child.wait_for(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
    // This error is ChildProcess's own text, as the stdin was closed on this side. A child that
    // has gone away gives the system's text instead, as ChildProcessWriteToAnExitedChildFails
    // shows.
    Result<void> late = child.write_stdin("more\n");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text, "process: stdin is closed");
}

TEST_F(ProcessTest, ChildProcessLinesArriveBeforeItEnds) {
    // The script loops until this path exists. That holds the child open between its two lines, so
    // "first" can only be read if lines are handed on while the child still runs.
    const std::string flag = m_dir + "/go";
    // Declared before the child, the list and its mutex are destroyed after it, so the callback's
    // references stay valid for as long as the child exists.
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn(
        {.spawn = shell("echo first; echo warn >&2; while [ ! -e '" + flag + "' ]; do sleep 0.02; done; printf second"),
         .on_stderr_line = [&](std::string_view line) {
             std::lock_guard lock(errors_mutex);
             errors.emplace_back(line);
         }});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ChildProcess& child = *spawned.value();
    EXPECT_EQ(child.read_line(5s).line, "first");
    // A limit of zero only asks: no value means the child has not ended.
    EXPECT_FALSE(child.wait_for(0ms).has_value()) << "the child should still be waiting";
    ASSERT_TRUE(write_file_atomic(flag, "").ok());
    // printf writes no newline here, so this line is complete only once the output ends.
    EXPECT_EQ(child.read_line(5s).line, "second");
    EXPECT_EQ(child.read_line(5s).status, LineStatus::Ended);
    ASSERT_TRUE(child.wait_for(5s).has_value());
    std::lock_guard lock(errors_mutex);
    EXPECT_EQ(errors, (std::vector<std::string>{"warn"}));
}

// What a child writes to standard error before a line of its stdout is
// handed on before that line: a reader of the line sees what was told
// before it (a server's error before its answer, say).
TEST_F(ProcessTest, StandardErrorBeforeALineComesBeforeIt) {
    // One pair could come in the right order by luck; several hundred in quick succession make a
    // wrong order likely to show.
    constexpr int k_pairs = 300;
    std::mutex errors_mutex;
    size_t errors = 0;
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn(
        {.spawn = shell("i=0; while [ $i -lt " + std::to_string(k_pairs) + " ]; do i=$((i+1)); echo \"told $i\" >&2; "
                        "echo \"line $i\"; done"),
         .on_stderr_line = [&](std::string_view) {
             std::lock_guard lock(errors_mutex);
             ++errors;
         }});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    for (int pair = 1; pair <= k_pairs; ++pair) {
        const LineRead read = (*spawned)->read_line(20s);
        ASSERT_EQ(read.line, "line " + std::to_string(pair));
        std::lock_guard lock(errors_mutex);
        ASSERT_GE(errors, static_cast<size_t>(pair)) << "a line came before what was told before it";
    }
}

// The shell prints the pid of its background sleep and then waits for it, so both processes are
// alive when the group is killed. The sleep is no child of the test, so it is watched by pid
// instead of being waited for.
TEST_F(ProcessTest, ChildProcessKillEndsTheGroup) {
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn({.spawn = shell("sleep 30 & echo $!; wait")});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ChildProcess& child = *spawned.value();
    LineRead line = child.read_line(5s);
    ASSERT_EQ(line.status, LineStatus::Line);
    const pid_t grandchild = std::stoi(line.line);
    EXPECT_FALSE(child.wait_for(100ms).has_value());
    child.kill_group();
    std::optional<ExitStatus> status = child.wait_for(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, ExitKind::Signalled);
    EXPECT_EQ(status->code, SIGKILL);
    // The status is kept after the first wait, so asking again gives the same answer although the
    // process has already been reaped.
    EXPECT_EQ(child.wait_for(0ms)->code, SIGKILL);
    EXPECT_TRUE(becomes_gone(grandchild, 10s));
    // The sleep inherited the shell's stdout; had it survived, the pipe would still have a writer.
    EXPECT_EQ(child.read_line(5s).status, LineStatus::Ended);
}

// A server that ended by itself may leave a helper in its group: the group
// still goes, at a kill and when the child is destroyed.
TEST_F(ProcessTest, WhatAnEndedChildLeftInItsGroupGoesWithIt) {
    for (const bool by_kill : {true, false}) {
        SCOPED_TRACE(by_kill ? "kill_group" : "destructor");
        std::unique_ptr<ChildProcess> child =
            must(ChildProcess::spawn({.spawn = shell("sleep 30 </dev/null >/dev/null 2>&1 & echo $!")}));
        // The helper has all its streams on /dev/null, so it holds no pipe of the child's: the
        // shell prints the pid and ends at once.
        LineRead line = child->read_line(5s);
        ASSERT_EQ(line.status, LineStatus::Line);
        const pid_t helper = std::stoi(line.line);
        const std::optional<ExitStatus> status = child->wait_for(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->success());
        // Waiting for the child must not end the group by itself. The helper has to be alive here,
        // or the checks below would prove nothing.
        EXPECT_FALSE(is_gone(helper));
        if (by_kill) {
            child->kill_group();
            EXPECT_TRUE(becomes_gone(helper, 5s));
        }
        child.reset();
        EXPECT_TRUE(becomes_gone(helper, 5s));
    }
}

TEST_F(ProcessTest, ChildProcessDestructorReapsAndReturnsPromptly) {
    // Both pids are kept outside the block because they are checked after the child object is
    // gone.
    pid_t pid = -1;
    pid_t outsider = -1;
    const auto started = Clock::now();
    {
        // The setsid sleep is out of reach of the group kill and keeps stdout open.
        Result<std::unique_ptr<ChildProcess>> spawned =
            ChildProcess::spawn({.spawn = shell("setsid sleep 30 & echo $!; exec sleep 30")});
        ASSERT_TRUE(spawned.ok()) << spawned.error().text;
        pid = spawned.value()->pid();
        LineRead line = spawned.value()->read_line(5s);
        ASSERT_EQ(line.status, LineStatus::Line);
        outsider = std::stoi(line.line);
    }
    // Both sleeps last 30 seconds, so a destructor that waited for either of them, or for the
    // stdout the outsider holds open, would go past this bound.
    EXPECT_LT(Clock::now() - started, 15s);
    // Reaped by us: no zombie left behind.
    int raw = 0;
    // With WNOHANG, 0 would mean a child still running, and the pid itself a zombie that had been
    // left. Only -1 with ECHILD says that there is nothing more to wait for.
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(is_gone(pid));
    ::kill(outsider, SIGKILL);
}

TEST_F(ProcessTest, ChildProcessWriteToAnExitedChildFails) {
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn({.spawn = shell("exit 0")});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ChildProcess& child = *spawned.value();
    ASSERT_TRUE(child.wait_for(5s).has_value());
    // The child has ended, so nobody reads the pipe. The write must come back as an error; an
    // unhandled SIGPIPE would end the whole test program.
    Result<void> written = child.write_stdin(std::string(1000000, 'x'));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text, "Broken pipe");
}

} // namespace
} // namespace kelo
