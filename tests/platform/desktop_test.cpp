/*
 * Runs shell_open and launch_desktop_entry against scripts that take the place of xdg-open and
 * gtk-launch on PATH. The checks cover what the opener receives, how its exit status comes back,
 * and how a run ends early by time limit or by token. An opener that ran and failed still gives a
 * value, its status; an error means it could not be started or was stopped.
 */
#include "platform/desktop.h"

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/fake_path.h"
#include "support/hung_program.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

// The two openers, each with the program it starts.
struct Opener {
    const char* program;
    // Brings both functions to one signature, so that a test can loop over k_openers and hold them
    // to the same rules.
    std::function<Result<int>(std::string_view, const OpenOptions&)> open;
};

const Opener k_openers[] = {
    {"xdg-open", [](std::string_view target, const OpenOptions& options) { return shell_open(target, options); }},
    {"gtk-launch",
     [](std::string_view id, const OpenOptions& options) { return launch_desktop_entry(id, options); }},
};

TEST(Openers, TheTargetArrivesUnchangedAsOneArgument) {
    for (const Opener& opener : k_openers) {
        SCOPED_TRACE(opener.program);
        testing::FakePath fake;
        fake.add_recorder(opener.program);
        // This file appears only if a shell expands the $(touch ...) or the backquotes in the
        // first target, so its absence shows that no shell read the target.
        const std::string marker = fake.folder() + "/pwned";
        const std::string targets[] = {
            "https://example.com/search?q=a&b=c;d=$(touch " + marker + ")&e='x'\"y\"`touch " + marker + "`|z>w%20^(1)",
            "/home/someone/My Files/report (final).pdf",
            "org.example.My-App.desktop",
            "--version",
        };
        for (const std::string& target : targets) {
            SCOPED_TRACE(target);
            Result<int> opened = opener.open(target, {});
            ASSERT_TRUE(opened.ok()) << opened.error().text;
            EXPECT_EQ(opened.value(), 0);
        }
        // One inner list for each start, in order, each holding a single argument: neither the
        // spaces nor the leading dashes of "--version" change that.
        EXPECT_EQ(fake.calls(opener.program),
                  (std::vector<std::vector<std::string>>{{targets[0]}, {targets[1]}, {targets[2]}, {targets[3]}}));
        EXPECT_FALSE(path_exists(marker));
    }
}

TEST(Openers, TheOutcomeCodeIsTheOpenersStatus) {
    struct Case {
        const char* desc;
        const char* body;
        int code;
    };
    // A death by signal is reported the way shells do it, as 128 plus the signal's number: SIGTERM
    // is 15, so the code is 143.
    const Case cases[] = {
        {"opened", "exit 0", 0},
        {"no program for it", "exit 3", 3},
        {"no such target", "exit 2", 2},
        {"killed", "kill -TERM $$", 128 + SIGTERM},
    };
    for (const Opener& opener : k_openers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(opener.program) + ": " + c.desc);
            testing::FakePath fake;
            fake.add(opener.program, c.body);
            Result<int> opened = opener.open("https://example.com/", {});
            ASSERT_TRUE(opened.ok()) << opened.error().text;
            EXPECT_EQ(opened.value(), c.code);
        }
    }
}

TEST(ShellOpen, DoesNotWaitForTheOpenedProgram) {
    // The opened program inherits xdg-open's outputs and keeps running.
    testing::FakePath fake;
    const std::string pid_file = fake.folder() + "/viewer.pid";
    // The sleep keeps the script's outputs open after the script has ended. An opener that read
    // them to their end would wait 30 seconds for it.
    fake.add("xdg-open", "sleep 30 &\necho $! > '" + pid_file + "'\nexit 0");
    const auto started = std::chrono::steady_clock::now();
    Result<int> opened = shell_open("/tmp/some file.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - started, k_open_time_limit);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_EQ(opened.value(), 0);
    // The script writes this pid before it exits, so the file is complete once shell_open has
    // returned. The viewer is left running by design, and the test has to end it itself.
    Result<std::string> viewer = read_file(pid_file);
    ASSERT_TRUE(viewer.ok());
    ::kill(std::stoi(viewer.value()), SIGKILL);
}

TEST(ShellOpen, WithoutXdgOpenItIsAnErrorWithTheSystemText) {
    const std::string empty = testing::make_temp_dir("no-xdg-open");
    // PATH holds only an empty folder here, so an xdg-open installed on the machine cannot be
    // found.
    testing::ScopedEnv path("PATH", empty);
    Result<int> opened = shell_open("https://example.com/");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text, "No such file or directory");
    testing::remove_tree(empty);
}

TEST(Openers, AnOpenerPastItsLimitIsStoppedWithItsChildren) {
    for (const Opener& opener : k_openers) {
        SCOPED_TRACE(opener.program);
        testing::FakePath fake;
        const testing::HungProgram hung(fake, opener.program);
        // The limit has to leave time for the script and its child to start and note their pids,
        // as those are read only after the opener was stopped.
        Result<int> opened = opener.open("https://example.com/", {.time_limit = 3000ms});
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().text, std::string(opener.program) + ": no answer within 3000 ms");
        const std::vector<pid_t> pids = hung.pids(0ms);
        ASSERT_EQ(pids.size(), 2u) << "the opener did not start within its limit";
        for (pid_t pid : pids) EXPECT_TRUE(testing::becomes_gone(pid, 10s)) << pid;
    }
}

TEST(Openers, TheCallersTokenStopsTheOpener) {
    for (const Opener& opener : k_openers) {
        SCOPED_TRACE(opener.program);
        testing::FakePath fake;
        const testing::HungProgram hung(fake, opener.program);
        CancelToken cancel;
        // A first value for the thread to replace; if it never did, this text would show up in the
        // comparison below.
        Result<int> opened = make_error("not run");
        // The limit is the shipped one: only the token can end this early.
        std::thread open([&] { opened = opener.open("/tmp/report.pdf", {.cancel = &cancel}); });
        // The pids are collected before the token is used, so the cancel meets a program that is
        // already running.
        const std::vector<pid_t> pids = hung.pids();
        cancel.cancel();
        // The thread writes opened without a lock, so it may be read only after the join.
        open.join();
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().text, std::string(opener.program) + ": cancelled");
        // Checked after the join on purpose: an ASSERT that returned earlier would destroy a
        // thread that can still be joined, and that ends the whole program.
        ASSERT_EQ(pids.size(), 2u);
        for (pid_t pid : pids) EXPECT_TRUE(testing::becomes_gone(pid, 10s)) << pid;
    }
}

} // namespace
} // namespace kelo
