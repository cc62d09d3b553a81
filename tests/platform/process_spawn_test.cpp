// What every child starts with, seen through the ways of running one: its
// exit status, why it could not start, its environment, program lookup,
// working folder and standard streams.
#include "platform/process_spawn.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/child_process.h"
#include "platform/process_run.h"
#include "support/fake_path.h"
#include "support/process_fixture.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::ProcessTest;
using testing::must_run;
using testing::shell_run;

// The signal cases make the shell signal itself, as `$$` is its own pid. The status must then
// carry the plain signal number, not the 128 plus number that a shell reports for a command it
// ran.
TEST_F(ProcessTest, ExitCodesAndSignalsAreReported) {
    struct Case {
        const char* desc;
        const char* script;
        ExitKind kind;
        int code;
        bool success;
    };
    // The meaning of `code` depends on `kind`: an exit code under Exited, a signal number under
    // Signalled. Only Exited with 0 counts as success.
    const Case cases[] = {
        {"clean exit", "exit 0", ExitKind::Exited, 0, true},
        {"exit code", "exit 3", ExitKind::Exited, 3, false},
        {"terminated", "kill -TERM $$", ExitKind::Signalled, SIGTERM, false},
        {"killed", "kill -KILL $$", ExitKind::Signalled, SIGKILL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ProcessResult result = must_run(shell_run(c.script));
        // The end says whether the runner had to stop the child, the status how the process itself
        // ended. A child killed by its own signal therefore still counts as Finished.
        EXPECT_EQ(result.end, RunEnd::Finished);
        EXPECT_EQ(result.status.kind, c.kind);
        EXPECT_EQ(result.status.code, c.code);
        EXPECT_EQ(result.success(), c.success);
    }
}

// Each bad start goes through both run_process and ChildProcess::spawn and has to give the same
// text. It must come back as an error, not as a result with some exit code.
TEST_F(ProcessTest, FailedStartIsAnErrorWithTheSystemText) {
    // Mode 0644 has no execute bit for anyone, so exec refuses the file, even for root.
    const std::string not_executable = m_dir + "/plain.txt";
    ASSERT_TRUE(write_file_atomic(not_executable, "echo hi\n", {.mode = 0644, .create_parents_mode = std::nullopt}).ok());
    struct Case {
        const char* desc;
        SpawnOptions spawn;
        std::string error;
    };
    // The explicit lengths keep the NUL inside the string: "cut", the NUL and "here" make 3 + 1 +
    // 4 = 8 bytes. Built from the bare literal, the argument would end at "cut" and the program
    // would start normally.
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
        Result<ProcessResult> run = run_process({.spawn = c.spawn});
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().text, c.error);
        Result<std::unique_ptr<ChildProcess>> child = ChildProcess::spawn({.spawn = c.spawn});
        ASSERT_FALSE(child.ok());
        EXPECT_EQ(child.error().text, c.error);
    }
}

// `env` prints the environment it received, one NAME=value per line, so its output shows what
// reached the child.
TEST_F(ProcessTest, EnvironmentIsInheritedChangedOrGivenExactly) {
    testing::ScopedEnv keep("KELO_TEST_KEEP", "kept");
    testing::ScopedEnv drop("KELO_TEST_DROP", "dropped");
    struct Case {
        const char* desc;
        EnvironmentBase base;
        std::vector<EnvironmentChange> changes;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // A change with a value adds or replaces a variable, one with nullopt removes it. The override
    // case also lists the old KELO_TEST_KEEP=kept as absent, which catches a child that gets the
    // old and the new entry side by side.
    const Case cases[] = {
        {"inherit", EnvironmentBase::Inherit, {}, {"KELO_TEST_KEEP=kept", "KELO_TEST_DROP=dropped"}, {}},
        {"overrides and removals",
         EnvironmentBase::Inherit,
         {{"KELO_TEST_NEW", "a b;c"}, {"KELO_TEST_KEEP", "changed"}, {"KELO_TEST_DROP", std::nullopt}},
         {"KELO_TEST_NEW=a b;c", "KELO_TEST_KEEP=changed"},
         {"KELO_TEST_KEEP=kept", "KELO_TEST_DROP=dropped"}},
    };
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
    // The whole output is compared, so order counts too. The second A replaces the first and lands
    // after B, and removing C, which was never set, leaves no trace.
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
    // No shell sits between the test and the tool, so `$HOME` and the quotes arrive as literal
    // text.
    EXPECT_EQ(ours.standard_output, "fake a b $HOME 'q'\n");
    // Only on the PATH the child gets.
    ProcessResult theirs = must_run(
        {.spawn = {.argv = {"kelo-child-tool"}, .environment = {{"PATH", only_here + ":/usr/bin:/bin"}}}});
    // The folder was made just for this test and is not on our own PATH, so a lookup there would
    // fail the start.
    EXPECT_EQ(theirs.standard_output, "child-only\n");
    testing::remove_tree(only_here);
}

TEST_F(ProcessTest, WorkingFolderIsApplied) {
    // The temporary folder may be reached through a symbolic link, while the child reports the
    // resolved path.
    const std::string real = std::filesystem::canonical(m_dir).string();
    ASSERT_TRUE(write_file_atomic(m_dir + "/tool.sh", "#!/bin/sh\necho tool in \"$(pwd)\"\n", {.mode = 0755, .create_parents_mode = std::nullopt}).ok());
    ::chmod((m_dir + "/tool.sh").c_str(), 0755);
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
    // `$$` is expanded before `ls` starts, so the listing shows the shell's descriptors and not
    // those of `ls`. The last echo is meant to fail: its descriptor number must not be open in the
    // child.
    const ProcessResult result = must_run(shell_run("ls /proc/$$/fd; echo to-stdout >&1; echo x >&" + leaked_fd));
    ::close(leaked[1]);
    char byte;
    // A read gives 0 only once no process holds the write end. Ours has to be closed first, or
    // this read would wait forever; a byte that got through would give 1.
    EXPECT_EQ(::read(leaked[0], &byte, 1), 0) << "the child could write to our descriptor";
    ::close(leaked[0]);
    EXPECT_EQ(result.standard_output, "0\n1\n2\nto-stdout\n");
    // The shell's complaint about the bad descriptor; as the failed echo is the last command, it
    // also sets the exit status.
    EXPECT_FALSE(result.standard_error.empty());
    EXPECT_FALSE(result.success());
}

} // namespace
} // namespace kelo
