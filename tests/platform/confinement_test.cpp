// The plan of a confined run and bwrap's words for it, on real folders:
// which folder is writable, what must be seen again under the private
// temporary folder's place, which secret places are hidden and how; and
// whether bwrap works here, with a missing one told apart.
#include "platform/confinement.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/confinement_status.h"
#include "support/temp_folder.h"

namespace kelo {
namespace {

using Words = std::vector<std::string>;

// Builds a small home on disk and describes it to plan_confinement. Two of the four secret places
// exist at first, a folder and a file, and the path folders mix a usable one with a system one, a
// relative one and a missing one. Tests add links and folders before they ask for a plan.
class Confinement : public ::testing::Test {
protected:
    Confinement() {
        m_folder.make_dir("home/work");
        m_folder.make_dir("home/.ssh");
        m_folder.write("home/.netrc", "machine x password p");
        m_folder.make_dir("bin");
    }
    ConfinementInputs inputs(const std::string& folder) const {
        return {.folder = folder,
                .home = m_home,
                .hidden = {m_home + "/.ssh", m_home + "/.netrc", m_home + "/.aws", m_home + "/.kelo"},
                .path_folders = {m_folder.at("bin"), "/usr/bin", "relative/bin", m_folder.at("gone")}};
    }
    testing::TempFolder m_folder{"confinement"};
    // Members are initialised in the order they are declared: the folder must exist before
    // canonical resolves it, and m_home is built from the result. The expected words are compared
    // as plain text, so the root must have no links in it.
    const std::string m_root = std::filesystem::canonical(m_folder.path()).string();
    const std::string m_home = m_root + "/home";
};

// The test's folders lie under /tmp, as a real home does not: they are
// what must be seen again over the private /tmp.
TEST_F(Confinement, AProjectFolderIsWritableAndTheSecretsAreHidden) {
    const Result<ConfinementPlan> plan = plan_confinement(inputs(m_home + "/work"));
    ASSERT_TRUE(plan.ok()) << plan.error().text;
    EXPECT_EQ(plan->access, ConfinedAccess::WorkspaceWrite);
    // Of the four path folders only bin is seen again. /usr/bin does not lie under /tmp and so is
    // not covered, and the relative and the missing one are dropped.
    EXPECT_EQ(plan->shown_again, (Words{m_home, m_root + "/bin"}));
    ASSERT_EQ(plan->hidden.size(), 2u) << "what does not exist hides nothing";
    EXPECT_EQ(plan->hidden[0].path, m_home + "/.ssh");
    EXPECT_TRUE(plan->hidden[0].folder);
    EXPECT_EQ(plan->hidden[1].path, m_home + "/.netrc");
    EXPECT_FALSE(plan->hidden[1].folder);
    // bwrap carries out its mounts in the order given, so the order is part of what is checked.
    // The private /tmp comes before the folders shown over it, the writable project after the
    // read-only home that contains it, and the secrets last, so that no later mount uncovers them.
    // A folder is hidden by an empty tmpfs made read-only, a file by /dev/null.
    EXPECT_EQ(bubblewrap_arguments(*plan),
              (Words{"--die-with-parent", "--new-session", "--unshare-pid", "--cap-drop", "ALL", "--ro-bind", "/", "/",
                     "--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--ro-bind", m_home, m_home, "--ro-bind",
                     m_root + "/bin", m_root + "/bin", "--bind", m_home + "/work", m_home + "/work", "--tmpfs",
                     m_home + "/.ssh", "--remount-ro", m_home + "/.ssh", "--ro-bind", "/dev/null", m_home + "/.netrc",
                     "--chdir", m_home + "/work", "--"}));
}

TEST_F(Confinement, TheHomeFolderAndWhatIsAboveItStayReadOnly) {
    for (const std::string& folder : {m_home, m_root, std::string("/")}) {
        SCOPED_TRACE(folder);
        const Result<ConfinementPlan> plan = plan_confinement(inputs(folder));
        ASSERT_TRUE(plan.ok()) << plan.error().text;
        EXPECT_EQ(plan->access, ConfinedAccess::ReadOnly);
        const Words arguments = bubblewrap_arguments(*plan);
        // Whole words are compared, so "--ro-bind" does not count as a "--bind".
        EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "--bind"), arguments.end());
    }
    // Seen again read-only where it lies under /tmp.
    const Result<ConfinementPlan> root = plan_confinement(inputs(m_root));
    ASSERT_TRUE(root.ok());
    // The folder of the run is listed too, after the home and bin. In the project test it is
    // absent from this list, because there it gets a writable bind of its own.
    EXPECT_EQ(root->shown_again, (Words{m_home, m_root + "/bin", m_root}));
}

TEST_F(Confinement, AFolderInASecretPlaceOrNoFolderNeedsTheUser) {
    m_folder.make_dir("home/.ssh/project");
    // The link's own path lies in the harmless work folder. It is refused only because it is
    // followed to where it leads, inside .ssh.
    m_folder.link("home/work/keys", m_home + "/.ssh/project");
    // These are a secret folder, a folder inside one, a link into one, a path under a secret place
    // that does not exist, a plain file and a missing folder.
    for (const std::string& folder : {m_home + "/.ssh", m_home + "/.ssh/project", m_home + "/work/keys",
                                      m_home + "/.kelo/inside", m_home + "/.netrc", m_home + "/missing"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(plan_confinement(inputs(folder)).ok());
    }
}

TEST_F(Confinement, LinksAreHiddenWhereTheyLeadAndOnceInsideAHiddenFolder) {
    m_folder.make_dir("dotfiles/aws");
    m_folder.link("home/.aws", m_root + "/dotfiles/aws");
    m_folder.link("home/.kelo", m_home + "/nowhere");
    ConfinementInputs given = inputs(m_home + "/work");
    // This place lies inside .ssh, which is hidden already, so it must not appear a second time.
    // The link at .aws is replaced by its target, and .kelo, whose link leads nowhere, adds
    // nothing.
    given.hidden.push_back(m_home + "/.ssh/inner");
    m_folder.make_dir("home/.ssh/inner");
    const Result<ConfinementPlan> plan = plan_confinement(given);
    ASSERT_TRUE(plan.ok());
    Words hidden;
    for (const HiddenPlace& place : plan->hidden) hidden.push_back(place.path);
    EXPECT_EQ(hidden, (Words{m_home + "/.ssh", m_home + "/.netrc", m_root + "/dotfiles/aws"}));
}

// The first probe uses the real bwrap, so the test needs a machine where it is installed and may
// make its namespaces.
TEST(ConfinementStatus, BubblewrapWorksHereAndAMissingOneIsToldApart) {
    const ConfinementStatus here = probe_confinement();
    EXPECT_TRUE(here.available) << here.reason;
    EXPECT_EQ(here.program, "/usr/bin/bwrap");

    const ConfinementStatus missing = probe_confinement({.program = "/nonexistent/bwrap"});
    EXPECT_FALSE(missing.available);
    EXPECT_EQ(missing.reason, "/nonexistent/bwrap: No such file or directory");

    // A bwrap that cannot make its namespaces says so, and that is the reason.
    const testing::TempFolder folder("failing-bwrap");
    const std::string failing = folder.write("bwrap", "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\nexit 1\n");
    // The script must be executable, or the probe would fail at starting it and never get to its
    // message.
    std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
    const ConfinementStatus refused = probe_confinement({.program = failing});
    EXPECT_FALSE(refused.available);
    EXPECT_EQ(refused.reason, "bwrap: No permissions to create a new namespace");

    // exec turns the shell into the sleep, so there is just one process to stop when the limit of
    // 100 ms runs out.
    const std::string silent = folder.write("hangs", "#!/bin/sh\nexec sleep 30\n");
    std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
    const ConfinementStatus hung = probe_confinement({.program = silent, .limit = std::chrono::milliseconds(100)});
    EXPECT_FALSE(hung.available);
    EXPECT_EQ(hung.reason, "no answer in time");
}

} // namespace
} // namespace kelo
