/*
 * Runs real child processes, mostly small shell scripts, and checks what the caller sees of them.
 * Three ways of running are covered: run_process, which blocks until the end and returns the
 * collected output; ChildProcess, a long-lived child that is written to and read line by line; and
 * spawn_detached_process, whose child logs to a file and reports its end through a callback. The
 * fixture gives each test a fresh folder, where flag files let a script and its test wait for each
 * other. Where a script leaves processes behind, it prints their pids so the test can check or
 * kill them.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/endless_writer.h"
#include "support/fake_path.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "support/trap_files.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::becomes_gone;
using testing::is_gone;

// `sh` is given without a path, so it goes through program lookup like any other name.
SpawnOptions shell(std::string script) { return SpawnOptions{.argv = {"sh", "-c", std::move(script)}}; }

// The 20 s limit turns a hang into a TimedOut result instead of a stuck test binary. Tests about
// time set a shorter one.
ProcessOptions shell_run(std::string script) {
    return ProcessOptions{.spawn = shell(std::move(script)), .time_limit = 20s};
}

// A failed start is recorded with ADD_FAILURE, since the fatal ASSERT macros only work in
// functions returning void. The caller then carries on with an empty result, so its own checks may
// fail as well; the "could not start" message is the one to read first.
ProcessResult must_run(const ProcessOptions& options) {
    Result<ProcessResult> result = run_process(options);
    if (!result) ADD_FAILURE() << "could not start: " << result.error().text;
    return result.value_or(ProcessResult{});
}

// Reads a live process's descriptors from /proc. The iterator throws if the process is gone, so
// the caller must keep it running.
std::vector<std::string> descriptors_of(pid_t pid) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. The names sort as text, so "10" would come before "2"; that
    // does not matter when "0", "1" and "2" are expected.
    std::sort(names.begin(), names.end());
    return names;
}

// A link that cannot be read gives an empty string instead of an exception, and then shows up as a
// mismatch in the caller's check.
std::string link_target(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// Gives each test a folder of its own, so flag files and logs from one test cannot satisfy
// another.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testing::make_temp_dir("process"); }
    void TearDown() override { testing::remove_tree(m_dir); }
    std::string m_dir;
};

TEST_F(ProcessTest, LinesArriveWhileTheChildStillRuns) {
    // The child only goes on once the test has seen its first line, so a
    // reader that waits for the end would run into the time limit.
    const std::string flag = m_dir + "/seen";
    ProcessOptions options = shell_run("echo first; while [ ! -e '" + flag + "' ]; do sleep 0.02; done; echo second");
    // Bounds the script's polling loop: if the flag never appears, the run ends as TimedOut and
    // the check on `end` fails.
    options.time_limit = 10s;
    std::vector<std::string> lines;
    // Runs while must_run is still blocked, which is what lets it release the child. It refers to
    // `lines` and `flag`, so both have to outlive the run.
    options.on_stdout_line = [&](std::string_view line) {
        lines.emplace_back(line);
        if (line == "first") {
            ASSERT_TRUE(write_file_atomic(flag, "").ok());
        }
    };
    const ProcessResult result = must_run(options);
    EXPECT_EQ(result.end, RunEnd::Finished);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
    // The callback gets lines without their newline, while the captured text keeps every byte.
    EXPECT_EQ(result.standard_output, "first\nsecond\n");
}

TEST_F(ProcessTest, LinesAreCutOnNewlinesAndTheLastOneNeedsNone) {
    struct Case {
        const char* desc;
        const char* script;
        std::vector<std::string> lines;
        std::string whole;
    };
    // The callbacks and the capture differ on purpose. For `a\r\nb\r\n` the callbacks get "a" and
    // "b" with CR and LF both removed, while the capture keeps all six bytes. The backslashes are
    // doubled so that the shell's printf, not the C++ compiler, turns them into control
    // characters.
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
        // Separate lists, so a line delivered to the wrong stream's callback would be noticed.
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

// The shell prints the pid of its background sleep and then waits for it, so at the limit two
// processes are in the group.
TEST_F(ProcessTest, TimeLimitKillsTheWholeGroup) {
    const auto started = Clock::now();
    ProcessOptions options = shell_run("sleep 30 & echo $!; wait");
    options.time_limit = 300ms;
    const ProcessResult result = must_run(options);
    const auto took = Clock::now() - started;
    // The end tells why the run stopped and the status how the child died; a time limit shows up
    // in both, as TimedOut and as SIGKILL.
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    EXPECT_EQ(result.status.kind, ExitKind::Signalled);
    EXPECT_EQ(result.status.code, SIGKILL);
    // Half of the sleep's 30 s: generous for a slow machine, yet not reachable by a run that waits
    // for the sleep to finish.
    EXPECT_LT(took, 15s);
    // The grandchild held the pipe: end of output only came because it died.
    const pid_t grandchild = std::stoi(std::string(trim(result.standard_output)));
    // The sleep is the shell's child and not ours, so waitpid cannot be used on it and the test
    // has to poll.
    EXPECT_TRUE(becomes_gone(grandchild, 10s)) << "sleep " << grandchild << " survived";
}

TEST_F(ProcessTest, TimeLimitStopsWaitingForAProgramThatClosedItsOutput) {
    const auto started = Clock::now();
    // `exec` with only redirections changes the shell's own streams, which closes its ends of our
    // pipes. Output therefore ends at once while the program lives on. The limit has to cover the
    // wait for the exit too, not just the reading.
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
    // `$!` is the pid of the background sleep, since setsid runs it in the same process there. The
    // `exec` replaces the shell with the second sleep, which stays in our group and dies at the
    // limit.
    ProcessOptions options = shell_run("setsid sleep 30 & echo $!; exec sleep 30");
    options.time_limit = 300ms;
    const ProcessResult result = must_run(options);
    // End of output cannot come here, as the outside sleep still holds the pipe. The run has to
    // give up reading once it has killed the group.
    EXPECT_EQ(result.end, RunEnd::TimedOut);
    EXPECT_LT(Clock::now() - started, 15s);
    // The first line was captured before the limit and has to survive the kill, as it is the only
    // way to learn the pid. Nothing else would end this sleep early.
    const pid_t outsider = std::stoi(std::string(trim(result.standard_output)));
    ::kill(outsider, SIGKILL);
}

// run_process blocks the calling thread, so the cancel has to come from another one.
TEST_F(ProcessTest, CancelTokenKillsTheChild) {
    CancelToken cancel;
    ProcessOptions options = shell_run("sleep 30");
    // Passed by address: the token has to live until the run has returned.
    options.cancel = &cancel;
    std::thread canceller([&] {
        // Gives the child time to start, so that the cancel meets a running process.
        std::this_thread::sleep_for(200ms);
        cancel.cancel();
    });
    const auto started = Clock::now();
    const ProcessResult result = must_run(options);
    // Joined before the checks, because destroying a thread that is still joinable ends the whole
    // program.
    canceller.join();
    // A cancel kills with SIGKILL just as the time limit does, so only `end` tells the two apart.
    EXPECT_EQ(result.end, RunEnd::Cancelled);
    EXPECT_EQ(result.status.code, SIGKILL);
    EXPECT_LT(Clock::now() - started, 15s);
}

TEST_F(ProcessTest, ExitCodesAndSignalsAreReported) {
    struct Case {
        const char* desc;
        const char* script;
        ExitKind kind;
        int code;
        bool success;
    };
    // Two exits and two deaths by signal. For the latter `code` holds SIGTERM or SIGKILL, so it is
    // only meaningful together with `kind`.
    const Case cases[] = {
        {"clean exit", "exit 0", ExitKind::Exited, 0, true},
        {"exit code", "exit 3", ExitKind::Exited, 3, false},
        {"terminated", "kill -TERM $$", ExitKind::Signalled, SIGTERM, false},
        {"killed", "kill -KILL $$", ExitKind::Signalled, SIGKILL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ProcessResult result = must_run(shell_run(c.script));
        // None of these scripts is stopped from outside, so the run is Finished even where the
        // child fails or dies by a signal.
        EXPECT_EQ(result.end, RunEnd::Finished);
        EXPECT_EQ(result.status.kind, c.kind);
        EXPECT_EQ(result.status.code, c.code);
        EXPECT_EQ(result.success(), c.success);
    }
}

// The failure happens around exec in the child, yet it has to reach the caller as the system's own
// text, the same from both ways of starting.
TEST_F(ProcessTest, FailedStartIsAnErrorWithTheSystemText) {
    const std::string not_executable = m_dir + "/plain.txt";
    ASSERT_TRUE(write_file_atomic(not_executable, "echo hi\n", {.mode = 0644, .create_parents_mode = std::nullopt}).ok());
    struct Case {
        const char* desc;
        SpawnOptions spawn;
        std::string error;
    };
    // Lookup failures and a missing working folder share one text, so the case's description is
    // what tells them apart. "no program" is caught before any system call could fail, hence its
    // own wording. The strings with a NUL need their explicit length, or they would be cut at it.
    const Case cases[] = {
        {"missing path", {.argv = {"/nonexistent/kelo-program"}}, "No such file or directory"},
        {"not on PATH", {.argv = {"kelo-no-such-program"}}, "No such file or directory"},
        {"empty program name", {.argv = {""}}, "No such file or directory"},
        {"not executable", {.argv = {not_executable}}, "Permission denied"},
        {"a folder", {.argv = {m_dir}}, "Permission denied"},
        {"missing working folder", {.argv = {"true"}, .working_folder = m_dir + "/missing"}, "No such file or directory"},
        {"no program", {}, "process: no program given"},
        {"NUL inside an argument", {.argv = {"echo", std::string("cut\0here", 8)}}, "Invalid argument"},
        {"NUL inside a variable", {.argv = {"true"}, .environment = {{"KELO_X", std::string("a\0b", 3)}}}, "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Only `spawn` is set, so nothing but the start itself can make these calls fail.
        Result<ProcessResult> run = run_process({.spawn = c.spawn});
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().text, c.error);
        Result<std::unique_ptr<ChildProcess>> child = ChildProcess::spawn({.spawn = c.spawn});
        ASSERT_FALSE(child.ok());
        EXPECT_EQ(child.error().text, c.error);
    }
}

TEST_F(ProcessTest, MegabytesOnBothStreamsDoNotDeadlock) {
    // Alternating streams: a reader that drains one pipe at a time would stop
    // while the child blocks on the other.
    ProcessOptions options = shell_run(
        "yes out | head -c 3000000; yes err | head -c 3000000 >&2; yes out | head -c 1000; yes err | head -c 1000 >&2");
    // Counting without storing shows that callbacks keep up with a large stream.
    size_t out_lines = 0;
    options.on_stdout_line = [&](std::string_view) { ++out_lines; };
    const ProcessResult result = must_run(options);
    EXPECT_EQ(result.end, RunEnd::Finished);
    // 3000000 + 1000 bytes on each stream, with no capture limit set.
    EXPECT_EQ(result.standard_output.size(), 3001000u);
    EXPECT_EQ(result.standard_error.size(), 3001000u);
    // Looks for any byte outside the stream's own letters: an "e" or "r" here would mean that
    // stderr text got mixed in.
    EXPECT_EQ(result.standard_output.find_first_not_of("out\n"), std::string::npos);
    EXPECT_EQ(result.standard_error.find_first_not_of("er\n"), std::string::npos);
    // "out" and its newline are 4 bytes, and both `head` cuts, 3000000 and 1000, are multiples of
    // 4. No line is split, which makes 750250 whole lines.
    EXPECT_EQ(out_lines, 3001000u / 4);
}

TEST_F(ProcessTest, ACaptureLimitKeepsTheStartAndDrainsTheRest) {
    // `%.0s` uses up one argument and prints nothing of it, so printf repeats its format for the
    // ten numbers and writes ten "e". The file is written last: the shell gets there only if
    // someone keeps reading the 5000000 bytes before it.
    ProcessOptions options = shell_run("head -c 5000000 /dev/zero; printf 'e%.0s' $(seq 10) >&2; echo done > " + m_dir +
                                       "/end");
    size_t line_bytes = 0;
    options.on_stderr_line = [&](std::string_view line) { line_bytes += line.size(); };
    // The limit applies to each stream by itself and only to what is kept: 4 zero bytes of stdout
    // and "eeee" of stderr. The line callback still gets all ten bytes.
    options.capture_limit = 4;
    const ProcessResult four = must_run(options);
    EXPECT_EQ(four.standard_output, std::string(4, '\0'));
    EXPECT_EQ(four.standard_error, "eeee");
    // Checked before the second run, which uses the same callback and would add ten more.
    EXPECT_EQ(line_bytes, 10u);
    options.capture_limit = 1u << 20;
    const ProcessResult result = must_run(options);
    // The child wrote everything and ended by itself.
    EXPECT_TRUE(result.success());
    // 1u << 20 is 1048576, below the 5000000 bytes of stdout, which are cut, but far above the ten
    // bytes of stderr, which stay whole.
    EXPECT_EQ(result.standard_output.size(), 1u << 20);
    EXPECT_EQ(result.standard_error, "eeeeeeeeee");
    EXPECT_TRUE(path_exists(m_dir + "/end"));
}

TEST_F(ProcessTest, StdinTextReachesTheChild) {
    std::string large;
    // Numbered lines make a lost, repeated or swapped piece show up in the comparison, which a run
    // of one letter would hide.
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
        // `cat` ends only at the end of its input. Success therefore also shows that stdin gets
        // closed after the text, or the run would hit its limit.
        ProcessOptions options{.spawn = {.argv = {"cat"}}, .stdin_text = c.text, .time_limit = 20s};
        const ProcessResult result = must_run(options);
        EXPECT_TRUE(result.success());
        EXPECT_EQ(result.standard_output, c.text);
    }
}

// Without text the child must not inherit the test's own stdin: `cat` would then wait for a
// terminal or eat somebody else's input.
TEST_F(ProcessTest, WithoutStdinTextTheChildReadsEndOfInput) {
    const ProcessResult result = must_run(shell_run("cat; echo done; readlink /proc/$$/fd/0"));
    EXPECT_EQ(result.end, RunEnd::Finished);
    EXPECT_EQ(result.standard_output, "done\n/dev/null\n");
}

TEST_F(ProcessTest, AChildThatIgnoresItsStdinDoesNotHurtUs) {
    // Writing to a pipe nobody reads raises SIGPIPE, which would end the test binary.
    ProcessOptions options{.spawn = shell("exit 4"), .stdin_text = std::string(4000000, 'x'), .time_limit = 20s};
    const ProcessResult result = must_run(options);
    // Four million bytes are far more than a pipe holds, so the text cannot all be written before
    // the child exits. The broken pipe is not an error of the run: the result carries the child's
    // own exit code.
    EXPECT_EQ(result.end, RunEnd::Finished);
    EXPECT_EQ(result.status.code, 4);
}

TEST_F(ProcessTest, EnvironmentIsInheritedChangedOrGivenExactly) {
    // Set in the test's own process before any child starts, so they are there to be inherited,
    // changed or removed.
    testing::ScopedEnv keep("KELO_TEST_KEEP", "kept");
    testing::ScopedEnv drop("KELO_TEST_DROP", "dropped");
    struct Case {
        const char* desc;
        EnvironmentBase base;
        std::vector<EnvironmentChange> changes;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"inherit", EnvironmentBase::Inherit, {}, {"KELO_TEST_KEEP=kept", "KELO_TEST_DROP=dropped"}, {}},
        {"overrides and removals",
         EnvironmentBase::Inherit,
         {{"KELO_TEST_NEW", "a b;c"}, {"KELO_TEST_KEEP", "changed"}, {"KELO_TEST_DROP", std::nullopt}},
         {"KELO_TEST_NEW=a b;c", "KELO_TEST_KEEP=changed"},
         {"KELO_TEST_KEEP=kept", "KELO_TEST_DROP=dropped"}},
    };
    // Whole lines are compared, so a value that merely contains the expected text does not count
    // as a match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        ProcessOptions options{.spawn = {.argv = {"env"}, .environment_base = c.base, .environment = c.changes}};
        const std::vector<std::string> lines = split(must_run(options).standard_output, '\n');
        for (const std::string& entry : c.present) EXPECT_NE(std::find(lines.begin(), lines.end(), entry), lines.end()) << entry;
        for (const std::string& entry : c.absent) EXPECT_EQ(std::find(lines.begin(), lines.end(), entry), lines.end()) << entry;
    }

    // Exactly the given variables; with no PATH among them `env` is still
    // found in the execvp default folders.
    ProcessOptions exact{.spawn = {.argv = {"env"},
                                   .environment_base = EnvironmentBase::Empty,
                                   .environment = {{"A", "1"}, {"B", "two words"}, {"A", "3"}, {"C", std::nullopt}}}};
    // Later changes win and take the later place: A=1 goes in, then B, then A=3 replaces the first
    // A behind B. The nullopt for C finds nothing to remove. Any extra variable would break the
    // equality.
    EXPECT_EQ(must_run(exact).standard_output, "B=two words\nA=3\n");
}

TEST_F(ProcessTest, ProgramsAreLookedUpInTheChildsPath) {
    testing::FakePath fake;
    fake.add("kelo-fake-tool", "echo fake \"$@\"");
    const std::string only_here = testing::make_temp_dir("child-path");
    {
        ASSERT_TRUE(write_file_atomic(only_here + "/kelo-child-tool", "#!/bin/sh\necho child-only\n", {.mode = 0755, .create_parents_mode = std::nullopt}).ok());
        ::chmod((only_here + "/kelo-child-tool").c_str(), 0755);
    }
    // On our PATH, with its arguments passed through untouched.
    ProcessResult ours = must_run({.spawn = {.argv = {"kelo-fake-tool", "a b", "$HOME", "'q'"}}});
    // The space inside "a b" survives and nothing is expanded: the arguments reach the program as
    // a list, never as a command line for a shell to parse.
    EXPECT_EQ(ours.standard_output, "fake a b $HOME 'q'\n");
    // Only on the PATH the child gets.
    ProcessResult theirs = must_run(
        {.spawn = {.argv = {"kelo-child-tool"}, .environment = {{"PATH", only_here + ":/usr/bin:/bin"}}}});
    // The override of PATH applies to finding the program, not only to what the program sees
    // afterwards.
    EXPECT_EQ(theirs.standard_output, "child-only\n");
    testing::remove_tree(only_here);
}

TEST_F(ProcessTest, WorkingFolderIsApplied) {
    const std::string real = std::filesystem::canonical(m_dir).string();
    ASSERT_TRUE(write_file_atomic(m_dir + "/tool.sh", "#!/bin/sh\necho tool in \"$(pwd)\"\n", {.mode = 0755, .create_parents_mode = std::nullopt}).ok());
    ::chmod((m_dir + "/tool.sh").c_str(), 0755);
    // `pwd` prints the real path, so the expected value is the canonical form of m_dir and not its
    // spelling.
    EXPECT_EQ(must_run({.spawn = {.argv = {"pwd"}, .working_folder = m_dir}}).standard_output, real + "\n");
    // A relative program is found from the working folder, as exec would.
    EXPECT_EQ(must_run({.spawn = {.argv = {"./tool.sh"}, .working_folder = m_dir}}).standard_output,
              "tool in " + real + "\n");
}

TEST_F(ProcessTest, ChildrenGetOnlyTheirThreeStandardStreams) {
    // A descriptor opened without O_CLOEXEC, as a careless library might.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    const std::string leaked_fd = std::to_string(leaked[1]);
    // The shell's own descriptors are listed, as `$$` is replaced before `ls` opens anything. The
    // final echo aims at the leaked number and has to fail, which gives the message on stderr and
    // the nonzero status checked below.
    const ProcessResult result = must_run(shell_run("ls /proc/$$/fd; echo to-stdout >&1; echo x >&" + leaked_fd));
    ::close(leaked[1]);
    char byte;
    // Our write end is closed by now, so 0, the end of input, means no other process holds the
    // pipe. An inherited descriptor would have let an "x" through and given 1.
    EXPECT_EQ(::read(leaked[0], &byte, 1), 0) << "the child could write to our descriptor";
    ::close(leaked[0]);
    EXPECT_EQ(result.standard_output, "0\n1\n2\nto-stdout\n");
    EXPECT_FALSE(result.standard_error.empty());
    EXPECT_FALSE(result.success());
}

TEST_F(ProcessTest, DiscardedOutputGoesToDevNull) {
    // Read through command substitution: dash applies a command's own
    // redirections to itself while the command runs.
    ProcessOptions options =
        shell_run("out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2); echo \"$out\" >&2; echo \"$err\"; echo gone");
    options.stdout_mode = OutputMode::Discard;
    const ProcessResult to_null = must_run(options);
    // The script sends each finding to the other stream. With stdout discarded, the target of
    // descriptor 1 arrives on stderr, while the line about descriptor 2 and "gone" are lost.
    EXPECT_EQ(to_null.standard_output, "");
    EXPECT_EQ(to_null.standard_error, "/dev/null\n");
    options.stdout_mode = OutputMode::Capture;
    options.stderr_mode = OutputMode::Discard;
    // The other way round: descriptor 2 is now the null device, which the script reports on
    // stdout, followed by "gone".
    EXPECT_EQ(must_run(options).standard_output, "/dev/null\ngone\n");
}

// The child is a plain `cat` with a limit of 10 bytes, so the test decides exactly what comes back
// and when.
TEST_F(ProcessTest, AChildsStdoutLinePastTheLimitEndsItsReading) {
    // `lines` are those expected before reading stops with `end`. In the first case both lines
    // have exactly 10 bytes, which is still allowed, and the CR before the newline does not count
    // towards the limit.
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
        // The two long-line cases leave stdin open, so `cat` keeps running. TooLong has to be
        // reported from the bytes seen so far, without waiting for a newline or the end of output.
        if (c.end == LineStatus::Ended) child.close_stdin();
        for (const std::string& expected : c.lines) {
            LineRead read = child.read_line(5s);
            EXPECT_EQ(read.status, LineStatus::Line);
            EXPECT_EQ(read.line, expected);
        }
        // After the expected lines, one more read must give the final status instead of a piece of
        // the long line.
        EXPECT_EQ(child.read_line(5s).status, c.end);
    }
}

// Line callbacks get lines up to their cap: a longer one is skipped, never
// held, and the lines after it follow; what is captured stays whole.
TEST_F(ProcessTest, LineCallbacksSkipALinePastTheirCap) {
    const std::string script = "printf '0123456789\\n0123456789a\\r\\nshort\\n'; head -c 100000 /dev/zero | tr '\\0' x; "
                               "printf '\\nend'";
    // With a cap of 10, "0123456789" just fits. "0123456789a" is one byte over and is skipped, as
    // is the run of 100000 x. "end" has no newline and comes with the end of output.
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
        // For the long-lived child the callback runs while the test thread looks at `lines`, so
        // both sides take the mutex.
        const LineCallback keep = [&](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        };
        // The braces group the commands so that one redirection sends all of their output to
        // stderr.
        const std::string run = c.on_stderr ? "{ " + script + "; } >&2" : script;
        // A long-lived child has no call that returns when its output is complete, so the test
        // polls for the last line. 20 s is only the bound for a failure.
        if (c.child_process) {
            Result<std::unique_ptr<ChildProcess>> spawned =
                ChildProcess::spawn({.spawn = shell(run), .on_stderr_line = keep, .max_stderr_line_bytes = 10});
            ASSERT_TRUE(spawned.ok()) << spawned.error().text;
            // The last line comes with the end of the output.
            const Clock::time_point limit = Clock::now() + 20s;
            while (Clock::now() < limit) {
                {
                    std::lock_guard lock(mutex);
                    if (!lines.empty() && lines.back() == "end") break;
                }
                std::this_thread::sleep_for(10ms);
            }
            // Destroys the child before `lines` is compared below without the lock.
            spawned->reset();
        } else {
            ProcessOptions options = shell_run(run);
            (c.on_stderr ? options.on_stderr_line : options.on_stdout_line) = keep;
            options.max_line_bytes = 10;
            const ProcessResult result = must_run(options);
            // The printf writes 11 + 13 + 6 = 30 bytes, then come 100000 x and the 4 bytes of a
            // newline and "end". The cap limits what the callback gets, not what is captured.
            EXPECT_EQ((c.on_stderr ? result.standard_error : result.standard_output).size(), 30u + 100000u + 4u);
        }
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(ProcessTest, ChildProcessRoundTripThroughCat) {
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn({.spawn = {.argv = {"cat"}}});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ChildProcess& child = *spawned.value();
    EXPECT_GT(child.pid(), 0);

    ASSERT_TRUE(child.write_stdin("hello\n").ok());
    // The reply arrives while stdin is still open, so a line is delivered as soon as its newline
    // is there.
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
    // Silence from a living child is TimedOut, not Ended, and later reads go on working.
    EXPECT_EQ(child.read_line(50ms).status, LineStatus::TimedOut);
    // "a" is complete and can be read now. "b" has no newline yet and is held back until more text
    // or the end of output arrives.
    ASSERT_TRUE(child.write_stdin("a\nb").ok());
    EXPECT_EQ(child.read_line(5s).line, "a");
    child.close_stdin();
    // The last line without a newline comes once cat ends.
    LineRead last = child.read_line(5s);
    EXPECT_EQ(last.status, LineStatus::Line);
    EXPECT_EQ(last.line, "b");
    // Ended comes only after the unfinished last line has been handed out.
    EXPECT_EQ(child.read_line(5s).status, LineStatus::Ended);
    std::optional<ExitStatus> status = child.wait_for(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
    // Writing after close_stdin gives an error of its own, not the system's text for a broken
    // pipe.
    Result<void> late = child.write_stdin("more\n");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text, "process: stdin is closed");
}

TEST_F(ProcessTest, ChildProcessLinesArriveBeforeItEnds) {
    const std::string flag = m_dir + "/go";
    // Declared before the child and so destroyed after it: the stderr callback refers to the list
    // and the mutex for as long as the child exists.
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
    // A wait of 0 ms only looks. No value means the child is still running, here because its flag
    // file does not exist yet.
    EXPECT_FALSE(child.wait_for(0ms).has_value()) << "the child should still be waiting";
    ASSERT_TRUE(write_file_atomic(flag, "").ok());
    // "second" is printed without a newline, so it becomes a line only when the child ends.
    EXPECT_EQ(child.read_line(5s).line, "second");
    EXPECT_EQ(child.read_line(5s).status, LineStatus::Ended);
    ASSERT_TRUE(child.wait_for(5s).has_value());
    // Taken after the child, so released before the child is destroyed; a callback still waiting
    // for the mutex could then finish.
    std::lock_guard lock(errors_mutex);
    EXPECT_EQ(errors, (std::vector<std::string>{"warn"}));
}

TEST_F(ProcessTest, ChildProcessKillEndsTheGroup) {
    // The shell waits for its background sleep, so both are alive when the kill comes. The printed
    // pid lets the test follow the sleep.
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn({.spawn = shell("sleep 30 & echo $!; wait")});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ChildProcess& child = *spawned.value();
    LineRead line = child.read_line(5s);
    ASSERT_EQ(line.status, LineStatus::Line);
    const pid_t grandchild = std::stoi(line.line);
    // Makes sure the shell has not ended by itself, which would make the signal status below
    // meaningless.
    EXPECT_FALSE(child.wait_for(100ms).has_value());
    child.kill_group();
    std::optional<ExitStatus> status = child.wait_for(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, ExitKind::Signalled);
    EXPECT_EQ(status->code, SIGKILL);
    // A process can be reaped only once, so the status has to be remembered for later calls.
    EXPECT_EQ(child.wait_for(0ms)->code, SIGKILL);
    EXPECT_TRUE(becomes_gone(grandchild, 10s));
    // The sleep held the same pipe as the shell, so the end of output also confirms that the whole
    // group is gone.
    EXPECT_EQ(child.read_line(5s).status, LineStatus::Ended);
}

// A server that ended by itself may leave a helper in its group: the group
// still goes, at a kill and when the child is destroyed.
TEST_F(ProcessTest, WhatAnEndedChildLeftInItsGroupGoesWithIt) {
    // The first round kills the group explicitly, the second leaves that to the destructor.
    for (const bool by_kill : {true, false}) {
        SCOPED_TRACE(by_kill ? "kill_group" : "destructor");
        std::unique_ptr<ChildProcess> child =
            must(ChildProcess::spawn({.spawn = shell("sleep 30 </dev/null >/dev/null 2>&1 & echo $!")}));
        LineRead line = child->read_line(5s);
        ASSERT_EQ(line.status, LineStatus::Line);
        const pid_t helper = std::stoi(line.line);
        // The child has ended and its status has been taken, yet its group lives on as long as the
        // helper is in it. That group is what the kill has to reach.
        const std::optional<ExitStatus> status = child->wait_for(5s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->success());
        // Without this check the test could pass merely because the helper had died together with
        // the shell.
        EXPECT_FALSE(is_gone(helper));
        if (by_kill) {
            child->kill_group();
            EXPECT_TRUE(becomes_gone(helper, 5s));
        }
        // In the kill round the group is already gone at this point, and destroying the child has
        // to cope with that.
        child.reset();
        EXPECT_TRUE(becomes_gone(helper, 5s));
    }
}

TEST_F(ProcessTest, ChildProcessDestructorReapsAndReturnsPromptly) {
    // Both pids are kept outside the block, because the checks need them after the child object is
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
    // The destructor has just run. It must not wait for the end of output, which the outside sleep
    // would delay by 30 s.
    EXPECT_LT(Clock::now() - started, 15s);
    // Reaped by us: no zombie left behind.
    int raw = 0;
    // -1 with ECHILD means that the pid is no longer a child of ours, so its status has already
    // been collected. A return of 0 would mean it still runs, and the pid itself that it was left
    // as a zombie.
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(is_gone(pid));
    ::kill(outsider, SIGKILL);
}

TEST_F(ProcessTest, ChildProcessWriteToAnExitedChildFails) {
    Result<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn({.spawn = shell("exit 0")});
    ASSERT_TRUE(spawned.ok()) << spawned.error().text;
    ChildProcess& child = *spawned.value();
    // Waiting first makes the result certain: by the time of the write, nobody holds the read end
    // any more.
    ASSERT_TRUE(child.wait_for(5s).has_value());
    Result<void> written = child.write_stdin(std::string(1000000, 'x'));
    ASSERT_FALSE(written.ok());
    // The failure arrives as an error with the system's text. A SIGPIPE with its default action
    // would have ended the test binary instead.
    EXPECT_EQ(written.error().text, "Broken pipe");
}

// Gone from /proc altogether: reaped, not a zombie.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // A zombie keeps its entry in /proc until its parent has collected it, so a missing entry
    // means the process was reaped.
    while (std::filesystem::exists("/proc/" + std::to_string(pid))) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(ProcessTest, DetachedChildGetsItsOwnSessionAndAppendsToTheOutputFile) {
    // The log starts with a line of its own, which shows whether the child appends or overwrites.
    const std::string log = m_dir + "/child.log";
    ASSERT_TRUE(write_file_atomic(log, "earlier\n").ok());
    // A descriptor opened without O_CLOEXEC must not reach the child.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    // Fields 5 and 6 of stat are the process group and the session.
    const std::string script =
        "set -- $(cut -d' ' -f5,6 /proc/$$/stat); echo \"group $1 session $2 pid $$\"; "
        "echo \"stdin $(readlink /proc/$$/fd/0)\"; echo \"cwd $(pwd) mark $MARK\"; ls /proc/$$/fd; echo oops >&2";
    // `cut` can split the stat line at blanks because the name in it, `(sh)`, has none. `set --`
    // then puts the group into `$1` and the session into `$2`.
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
    // Up to 1000 looks of 10 ms, so about ten seconds. "oops" is the script's last output, so once
    // it is there the log is complete.
    for (int i = 0; i < 1000 && !read_file(log).value_or("").ends_with(end); ++i) std::this_thread::sleep_for(10ms);
    const std::string id = std::to_string(pid);
    // Group, session and pid are the same number, as the child leads a session of its own. The
    // list 0, 1, 2 shows that the leaked pipe did not get through, and "oops" that stderr goes to
    // the same file.
    EXPECT_EQ(read_file(log).value_or(""), "earlier\ngroup " + id + " session " + id + " pid " + id +
                                               "\nstdin /dev/null\ncwd " + std::filesystem::canonical(m_dir).string() +
                                               " mark set\n0\n1\n2\noops\n");
}

TEST_F(ProcessTest, DetachedOutputStopsAtItsLimitWhileTheChildWritesOn) {
    const std::string log = m_dir + "/flood.log";
    const std::string mark = m_dir + "/drained";
    ASSERT_TRUE(write_file_atomic(log, "earlier\n").ok());
    constexpr uint64_t limit = 4096;
    // Shared with the callback, which holds its own reference. If a failed assertion leaves the
    // test early, the channel still exists when the child's end is reported.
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
    // Reaching the limit must neither kill the child nor block it: it still runs, and no exit has
    // been reported.
    EXPECT_FALSE(is_gone(pid));
    EXPECT_FALSE(ended->receive_for(0ms));
    // The limit counts only what this child wrote; the text already in the file is not part of it.
    EXPECT_EQ(read_file(log).value_or(""), "earlier\n" + testing::endless_writer_output(limit));

    ::kill(-pid, SIGKILL);
    // The child leads its own group, so the kill of the negative pid reached everything the script
    // had started. The status comes through on_exit, as nobody else waits for a detached child.
    const std::optional<ExitStatus> status = ended->receive_for(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ExitKind::Signalled);
    EXPECT_TRUE(becomes_gone(pid, 10s));
    // The 8 bytes of "earlier" and its newline plus the 4096 of the limit, 4104 in all: nothing
    // was added after the cut, not even at the end.
    EXPECT_EQ(read_file(log).value_or("").size(), 8 + limit);
}

TEST_F(ProcessTest, DetachedChildWithoutOutputFileWritesToDevNull) {
    const std::string record = m_dir + "/record";
    // The shell writes its findings to a separate file, because without an output file its own
    // streams lead nowhere the test could read.
    Result<pid_t, DetachedFailure> started = spawn_detached_process(
        {.spawn = shell("out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2); echo \"$out $err\" > '" + record +
              "'; echo lost")});
    ASSERT_TRUE(started.ok()) << started.error().text;
    // Once the child is reaped, its record file has been written completely.
    ASSERT_TRUE(reaped_within(started.value(), 10s));
    EXPECT_EQ(read_file(record).value_or(""), "/dev/null /dev/null\n");
}

TEST_F(ProcessTest, DetachedStartFailuresNameTheirStep) {
    // The text alone would not tell a missing program from a missing log folder, as both are "No
    // such file or directory". The stage does.
    Result<pid_t, DetachedFailure> missing = spawn_detached_process({.spawn = {.argv = {m_dir + "/no-such-program"}}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().stage, DetachedStage::Start);
    EXPECT_EQ(missing.error().text, "No such file or directory");
    // The program could run here; only the folder for its log is absent, and that alone has to
    // stop the start.
    Result<pid_t, DetachedFailure> no_log =
        spawn_detached_process({.spawn = shell("true"), .output_path = m_dir + "/absent/child.log"});
    ASSERT_FALSE(no_log.ok());
    EXPECT_EQ(no_log.error().stage, DetachedStage::OutputFile);
    EXPECT_EQ(no_log.error().text, "No such file or directory");
    // Opening a FIFO to write would wait for a reader.
    testing::make_fifo(m_dir + "/pipe.log");
    Result<pid_t, DetachedFailure> fifo_log =
        spawn_detached_process({.spawn = shell("true"), .output_path = m_dir + "/pipe.log"});
    // Reaching this line at all shows that the call did not block on the FIFO. It is refused for
    // being no regular file.
    ASSERT_FALSE(fifo_log.ok());
    EXPECT_EQ(fifo_log.error().stage, DetachedStage::OutputFile);
    EXPECT_EQ(fifo_log.error().text, k_not_regular_file_text);
}

// Nobody calls a wait for a detached child, so on_exit is the only way to learn its status.
TEST_F(ProcessTest, DetachedChildReportsHowItEnded) {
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
        // A new channel for each case, held by the callback as well, so a late report cannot land
        // in the next case.
        auto ended = std::make_shared<Channel<ExitStatus>>();
        Result<pid_t, DetachedFailure> started =
            spawn_detached_process({.spawn = shell(c.script), .on_exit = [ended](ExitStatus status) { ended->send(status); }});
        ASSERT_TRUE(started.ok()) << started.error().text;
        // The report comes in its own time, after the spawn has returned. The channel blocks for
        // up to 10 s and gives no value if nothing arrives.
        const std::optional<ExitStatus> status = ended->receive_for(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->kind, c.expected.kind);
        EXPECT_EQ(status->code, c.expected.code);
        // The child must also be cleaned up after its end, not merely reported.
        EXPECT_TRUE(becomes_gone(started.value(), 10s));
    }
}

} // namespace
} // namespace kelo
