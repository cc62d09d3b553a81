/*
 * Checks which finished artifacts auto_open_artifact hands to xdg-open, and that an opener that
 * hangs is stopped. A fake xdg-open is put in place before each call: a recorder that notes its
 * arguments, or a program that never ends. The fixture gives each test its own temporary
 * directory, where the documents, tools and links are made first.
 */
#include "agent/deliver_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/fake_path.h"
#include "support/hung_program.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

class DeliverOpen : public ::testing::Test {
protected:
    void SetUp() override { m_root = testing::make_temp_dir("open"); }
    void TearDown() override { testing::remove_tree(m_root); }

    // Every file gets the same script text, so the cases differ by name, mode and path and not by
    // content. The chmod sets the mode exactly, whatever the umask is.
    std::string file(std::string_view name, mode_t mode = 0644) {
        const std::string path = join_path(m_root, name);
        EXPECT_TRUE(write_file_atomic(path, "#!/bin/sh\necho hi\n").ok());
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    std::string m_root;
};

TEST_F(DeliverOpen, OpensOnlyCompletedDocumentsAndFolders) {
    const std::string report = file("report.DOCX");
    // To a shell the semicolon, the $(...) and the quotes would be syntax. The case with this name
    // expects the full path to arrive as a single argument.
    const std::string odd = file("a;b $(touch x) 'q'.pdf");
    const std::string tool = file("tool", 0755);
    const std::string launcher = file("launcher.desktop");
    // The link has a document's name but leads to the launcher, so a check of the name alone would
    // open it.
    const std::string link = join_path(m_root, "report.pdf");
    ASSERT_EQ(::symlink(launcher.c_str(), link.c_str()), 0);
    struct Case {
        const char* desc;
        Json reply;
        std::string_view status;
        std::optional<std::string> disable;
        // Empty: nothing opened.
        std::string opened;
    };
    // The switch cases show that "1" turns opening off while "0" and "1 " don't. A dir key is
    // taken ahead of artifactPath even when it is empty, with no fallback to the other.
    const Case cases[] = {
        {"completed document", {{"artifactPath", report}}, "completed", std::nullopt, report},
        {"completed folder", {{"dir", m_root}}, "completed", std::nullopt, m_root},
        {"needs repair", {{"artifactPath", report}}, "needs_repair", std::nullopt, ""},
        {"switched off", {{"artifactPath", report}}, "completed", "1", ""},
        {"switch 0 opens", {{"artifactPath", report}}, "completed", "0", report},
        {"switch '1 ' opens", {{"artifactPath", report}}, "completed", "1 ", report},
        {"empty dir hides artifactPath", {{"dir", ""}, {"artifactPath", report}}, "completed", std::nullopt, ""},
        {"blank path", {{"dir", "  "}}, "completed", std::nullopt, ""},
        {"no path", {{"markdown", "x"}}, "completed", std::nullopt, ""},
        {"shell characters stay one argument", {{"artifactPath", odd}}, "completed", std::nullopt, odd},
        {"an executable stays closed", {{"artifactPath", tool}}, "completed", std::nullopt, ""},
        {"a launcher stays closed", {{"artifactPath", launcher}}, "completed", std::nullopt, ""},
        {"a document name linking to a launcher", {{"artifactPath", link}}, "completed", std::nullopt, ""},
        {"a relative path", {{"artifactPath", "report.DOCX"}}, "completed", std::nullopt, ""},
        {"a missing document", {{"artifactPath", m_root + "/gone.pdf"}}, "completed", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new recorder for each case keeps the calls of earlier cases out of the comparison.
        testing::FakePath fakes;
        fakes.add_recorder("xdg-open");
        testing::ScopedEnv disable("KELO_DISABLE_AUTO_OPEN", c.disable);
        auto_open_artifact(c.reply, c.status);
        const std::vector<std::vector<std::string>> calls = fakes.calls("xdg-open");
        if (c.opened.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            // The outer list holds the calls and the inner one the arguments, so this asks for
            // exactly one call with exactly one argument.
            EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{c.opened}}));
        }
    }
    EXPECT_FALSE(path_exists(m_root + "/x"));
}

TEST_F(DeliverOpen, AnOpenerThatNeverEndsIsStoppedAtTheLimit) {
    const std::string report = file("report.pdf");
    testing::FakePath fakes;
    const testing::HungProgram hung(fakes, "xdg-open");
    auto_open_artifact(Json{{"artifactPath", report}}, "completed", {.time_limit = std::chrono::milliseconds(3000)});
    // No waiting time is given here: the call above has returned, so the opener must have noted
    // its processes by now.
    const std::vector<pid_t> pids = hung.pids(std::chrono::milliseconds(0));
    ASSERT_EQ(pids.size(), 2u) << "the opener did not start within its limit";
    // Both processes have to end, so stopping only one of the two would fail here.
    for (pid_t pid : pids) EXPECT_TRUE(testing::becomes_gone(pid, std::chrono::seconds(10))) << pid;
}

} // namespace
} // namespace kelo
