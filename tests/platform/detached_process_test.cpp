/*
 * Starts real child processes through spawn_detached_process and checks what they see, what lands
 * in their output file, which failures a start returns and how their end is reported. The children
 * are mostly small shell scripts that print their own view from /proc or leave a file in the
 * fixture's folder. Exit statuses come back through a callback that sends into a Channel shared
 * with the test. Output, exit and reaping happen while the test runs on, so the checks wait for
 * each with a time limit.
 */
#include "platform/detached_process.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/regular_file.h"
#include "platform/channel.h"
#include "support/endless_writer.h"
#include "support/process_fixture.h"
#include "support/process_watch.h"
#include "support/trap_files.h"

namespace kelo {
namespace {

using testing::ProcessTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::becomes_gone;
using testing::is_gone;
using testing::shell;

// Gone from /proc altogether: reaped, not a zombie.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // A zombie keeps its /proc entry until its parent waits for it, so the entry vanishing proves
    // the wait happened. The entry is looked up before the clock, so even a limit of 0 gets one
    // look.
    while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(ProcessTest, DetachedChildGetsItsOwnSessionAndAppendsToTheOutputFile) {
    const std::string log = m_dir + "/child.log";
    ASSERT_TRUE(write_file_atomic(log, "earlier\n").ok());
    // A descriptor opened without O_CLOEXEC must not reach the child.
    int leaked[2];
    // Both ends stay open until the spawn has returned. If the child inherited them, its listing
    // of /proc/$$/fd would show numbers besides 0, 1 and 2.
    ASSERT_EQ(::pipe(leaked), 0);
    // Fields 5 and 6 of stat are the process group and the session.
    const std::string script =
        "set -- $(cut -d' ' -f5,6 /proc/$$/stat); echo \"group $1 session $2 pid $$\"; "
        "echo \"stdin $(readlink /proc/$$/fd/0)\"; echo \"cwd $(pwd) mark $MARK\"; ls /proc/$$/fd; echo oops >&2";
    Result<pid_t, DetachedFailure> started = spawn_detached_process({.spawn = {.argv = {"sh", "-c", script},
                                                      .environment = {{"MARK", "set"}},
                                                      .working_folder = m_dir},
                                            .output_path = log});
    ::close(leaked[0]);
    ::close(leaked[1]);
    ASSERT_TRUE(started.ok()) << started.error().text;
    const pid_t pid = started.value();
    ASSERT_TRUE(reaped_within(pid, 10s)) << "the detached child was left a zombie";
    // Its output reaches the file through a copier that may still be at work.
    const std::string end = "oops\n";
    // At most 1000 rounds of 10 ms, about 10 s. The script writes "oops" last, so a file ending in
    // it is complete; on a timeout the comparison below shows what did arrive.
    for (int i = 0; i < 1000 && !read_file(log).value_or("").ends_with(end); ++i) std::this_thread::sleep_for(10ms);
    const std::string id = std::to_string(pid);
    // Group and session both equal to the pid mean the child leads its own session. The leading
    // "earlier" shows that the file was appended to, not truncated, and "oops" that stderr goes
    // there too.
    EXPECT_EQ(read_file(log).value_or(""), "earlier\ngroup " + id + " session " + id + " pid " + id +
                                               "\nstdin /dev/null\ncwd " + std::filesystem::canonical(m_dir).string() +
                                               " mark set\n0\n1\n2\noops\n");
}

TEST_F(ProcessTest, DetachedOutputStopsAtItsLimitWhileTheChildWritesOn) {
    const std::string log = m_dir + "/flood.log";
    const std::string mark = m_dir + "/drained";
    ASSERT_TRUE(write_file_atomic(log, "earlier\n").ok());
    constexpr uint64_t limit = 4096;
    // The callback holds its own reference to the channel, so a late exit can still be sent after
    // a failed ASSERT has left the test.
    auto ended = std::make_shared<Channel<ExitStatus>>();
    Result<pid_t, DetachedFailure> started = spawn_detached_process({
        .spawn = shell(testing::endless_writer_script(256 * 1024, mark)),
        .output_path = log,
        .output_limit = limit,
        .on_exit = [ended](ExitStatus status) { ended->send(status); },
    });
    ASSERT_TRUE(started.ok()) << started.error().text;
    const pid_t pid = started.value();
    // It wrote far more than the limit and a pipe's buffer: the rest was
    // read and dropped, and it is still writing.
    EXPECT_TRUE(testing::mark_appears(mark));
    EXPECT_FALSE(is_gone(pid));
    // A wait of 0 ms only looks: no exit status may have been reported while the child still
    // writes.
    EXPECT_FALSE(ended->receive_for(0ms));
    EXPECT_EQ(read_file(log).value_or(""), "earlier\n" + testing::endless_writer_output(limit));

    ::kill(-pid, SIGKILL);
    // The signal went to the negative pid, which means the whole process group the child leads, so
    // processes its script started there are killed as well.
    const std::optional<ExitStatus> status = ended->receive_for(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitKind::Signalled);
    EXPECT_TRUE(becomes_gone(pid, 10s));
    // The limit counts new output only: 8 bytes of "earlier\n" plus 4096 make 4104, and the
    // child's end adds nothing.
    EXPECT_EQ(read_file(log).value_or("").size(), 8 + limit);
}

TEST_F(ProcessTest, DetachedChildWithoutOutputFileWritesToDevNull) {
    // The child's own stdout is what is being tested, so it reports through a separate file. The
    // final "echo lost" goes to stdout and must not turn up there.
    const std::string record = m_dir + "/record";
    Result<pid_t, DetachedFailure> started = spawn_detached_process(
        {.spawn = shell("out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2); echo \"$out $err\" > '" + record +
              "'; echo lost")});
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_TRUE(reaped_within(started.value(), 10s));
    EXPECT_EQ(read_file(record).value_or(""), "/dev/null /dev/null\n");
}

TEST_F(ProcessTest, DetachedStartFailuresNameTheirStep) {
    Result<pid_t, DetachedFailure> missing = spawn_detached_process({.spawn = {.argv = {m_dir + "/no-such-program"}}});
    ASSERT_FALSE(missing.ok());
    // The failed exec comes back as a failure of the call itself, not as a child that exits. The
    // next case yields the same text, so only the stage tells the two apart.
    EXPECT_EQ(missing.error().stage, DetachedStage::Start);
    EXPECT_EQ(missing.error().text, "No such file or directory");
    Result<pid_t, DetachedFailure> no_log =
        spawn_detached_process({.spawn = shell("true"), .output_path = m_dir + "/absent/child.log"});
    ASSERT_FALSE(no_log.ok());
    EXPECT_EQ(no_log.error().stage, DetachedStage::OutputFile);
    EXPECT_EQ(no_log.error().text, "No such file or directory");
    // Opening a FIFO to write would wait for a reader.
    testing::make_fifo(m_dir + "/pipe.log");
    Result<pid_t, DetachedFailure> fifo_log =
        spawn_detached_process({.spawn = shell("true"), .output_path = m_dir + "/pipe.log"});
    ASSERT_FALSE(fifo_log.ok());
    EXPECT_EQ(fifo_log.error().stage, DetachedStage::OutputFile);
    EXPECT_EQ(fifo_log.error().text, k_not_regular_file_text);
}

TEST_F(ProcessTest, DetachedChildReportsHowItEnded) {
    // The code in the expected status depends on its kind: the exit code for Exited, the signal
    // number for Signalled.
    struct Case {
        const char* script;
        ExitStatus expected;
    };
    const Case cases[] = {
        {"exit 3", {ExitKind::Exited, 3}},
        {"true", {ExitKind::Exited, 0}},
        {"kill -TERM $$", {ExitKind::Signalled, SIGTERM}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A fresh channel for each case keeps one child's status from being read as the next
        // one's.
        auto ended = std::make_shared<Channel<ExitStatus>>();
        Result<pid_t, DetachedFailure> started =
            spawn_detached_process({.spawn = shell(c.script), .on_exit = [ended](ExitStatus status) { ended->send(status); }});
        ASSERT_TRUE(started.ok()) << started.error().text;
        const std::optional<ExitStatus> status = ended->receive_for(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->kind, c.expected.kind);
        EXPECT_EQ(status->code, c.expected.code);
        EXPECT_TRUE(becomes_gone(started.value(), 10s));
    }
}

} // namespace
} // namespace kelo
