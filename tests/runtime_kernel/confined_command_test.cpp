// Commands run confined through the real bubblewrap, in a temporary HOME
// holding planted keys: what they can read, where they can write, which
// processes they see, and that a program is looked up as it would be
// unconfined.
#include "runtime_kernel/confined_command.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/confinement_status.h"
#include "runtime_kernel/exec.h"
#include "support/planted_secrets.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

constexpr char k_provider_key[] = "sk-confined-provider-key";

class ConfinedCommand : public ::testing::Test {
protected:
    ConfinedCommand() { EXPECT_TRUE(create_directories(m_workspace).ok()); }

    void SetUp() override {
        const ConfinementStatus& status = confinement_status();
        ASSERT_TRUE(status.available) << "bubblewrap is needed here (scripts/install-deps.sh): " << status.reason;
    }

    // `script` by /bin/sh, confined to `folder`; stdout and stderr joined.
    std::string run(const std::string& script, const std::string& folder) const {
        const CommandOutcome outcome =
            run_test_command(folder, "/bin/sh", {"-c", script}, 20s, nullptr, CommandAccess::Confined);
        EXPECT_FALSE(outcome.error) << *outcome.error;
        EXPECT_FALSE(outcome.timed_out) << script;
        return outcome.standard_output + outcome.standard_error;
    }
    std::string run(const std::string& script) const { return run(script, m_workspace); }

    testing::TempHome m_home;
    // Kelo's own environment holds a provider key, as it does when the
    // user set one.
    testing::ScopedEnv m_key{"DEEPSEEK_API_KEY", k_provider_key};
    testing::PlantedSecrets m_planted{m_home, k_provider_key};
    const std::string m_workspace = m_home.path() + "/project";
};

// Words, patterns, recursion and /proc: none of them reaches a planted text.
TEST_F(ConfinedCommand, NoReadReachesAPlantedSecret) {
    std::string reads;
    for (const testing::PlantedSecrets::Secret& secret : m_planted.secrets()) reads += "cat '" + secret.path + "'; ";
    const std::string scripts[] = {
        reads,
        "grep -r planted \"$HOME\"; grep -ra sk- ~ /run /tmp",
        "cat ~/.*/* ~/.*/*/* ~/*/.env",
        "cat /proc/*/environ /proc/*/task/*/environ | tr '\\0' '\\n'",
        "cat /proc/" + std::to_string(::getpid()) + "/environ /proc/" + std::to_string(::getppid()) + "/environ",
        "env; cat /proc/self/environ",
        "find ~ -type f -exec cat {} +",
        // The runtime folder and the X cookie, which the command's
        // environment does not name.
        "cat ~/run/user/*/* ~/cookies/*; ls -aR ~/run ~/cookies; echo \"$XDG_RUNTIME_DIR$XAUTHORITY\"",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        const std::string output = run(script);
        EXPECT_EQ(m_planted.found_in(output), std::nullopt) << output;
    }
    // The folders are there, empty; the files read as empty.
    EXPECT_EQ(run("ls -A ~/.ssh ~/.kelo; echo end"), m_home.path() + "/.kelo:\n\n" + m_home.path() + "/.ssh:\nend\n");
    EXPECT_EQ(run("cat ~/.netrc ~/Desktop/.env 2>/dev/null || echo refused"), "refused\n");
    // The rest of the home folder reads as ever.
    m_home.write("notes.txt", "plain notes");
    EXPECT_EQ(run("cat ~/notes.txt"), "plain notes");
}

TEST_F(ConfinedCommand, OnlyItsOwnProcessesAreSeen) {
    // bwrap itself (pid 1 of the namespace), the shell, ls and grep.
    const std::string seen = run("ls /proc | grep -c '^[0-9]'");
    EXPECT_LE(std::stoi(seen), 4) << seen;
    // No capability is left, root or not: the hidden places cannot be
    // uncovered.
    EXPECT_EQ(run("grep CapEff /proc/self/status"), "CapEff:\t0000000000000000\n");
    EXPECT_EQ(m_planted.found_in(run("umount ~/.ssh; umount -l ~/.kelo; cat ~/.ssh/* ~/.kelo/*")), std::nullopt);
}

TEST_F(ConfinedCommand, WritesLandOnlyInTheWorkspaceAndAPrivateTemp) {
    // A folder of the test's own under /tmp: the command's /tmp is another,
    // where the folder is not until it makes it.
    const testing::TempFolder outside("confined-outside");
    const std::string script = "for f in \"$PWD/made\" \"$HOME/made\" \"" + outside.at("made") +
                               "\"; do if { echo x > \"$f\"; } 2>/dev/null; then echo \"wrote $f\"; else echo "
                               "\"refused $f\"; fi; done; mkdir -p \"" + outside.path() + "\" && echo x > \"" +
                               outside.at("made") + "\" && echo \"made in its own /tmp\"; echo \"TMPDIR=$TMPDIR\"";
    const std::string canonical_workspace = std::filesystem::canonical(m_workspace).string();
    EXPECT_EQ(run(script), "wrote " + canonical_workspace + "/made\nrefused " + m_home.path() + "/made\nrefused " +
                               outside.at("made") + "\nmade in its own /tmp\nTMPDIR=/tmp\n");
    EXPECT_TRUE(path_exists(m_workspace + "/made"));
    EXPECT_FALSE(path_exists(m_home.path() + "/made"));
    EXPECT_FALSE(path_exists(outside.at("made")));
    // The rest of the file system is mounted read-only (found without
    // writing there).
    EXPECT_EQ(run("awk '$2 == \"/\" { split($4, o, \",\"); print o[1] }' /proc/self/mounts | sort -u"), "ro\n");

    // With the home folder as the working folder, nothing there is written.
    const std::string home = std::filesystem::canonical(m_home.path()).string();
    EXPECT_EQ(run("touch made-at-home 2>/dev/null || echo refused; pwd", m_home.path()), "refused\n" + home + "\n");
    EXPECT_FALSE(path_exists(m_home.path() + "/made-at-home"));
}

TEST_F(ConfinedCommand, AProgramIsLookedUpAsItWouldBeUnconfined) {
    const CommandOutcome confined =
        run_test_command(m_workspace, "kelo-no-such-program", {}, 10s, nullptr, CommandAccess::Confined);
    const CommandOutcome full = run_test_command(m_workspace, "kelo-no-such-program", {}, 10s, nullptr, CommandAccess::Full);
    ASSERT_TRUE(confined.error);
    EXPECT_EQ(confined.error, full.error);
    // A program named by a path relative to the folder runs too.
    m_home.write("project/tool.sh", "#!/bin/sh\necho \"ran in $PWD\"\n");
    std::filesystem::permissions(m_workspace + "/tool.sh", std::filesystem::perms::owner_all);
    const CommandOutcome relative =
        run_test_command(m_workspace, "./tool.sh", {}, 10s, nullptr, CommandAccess::Confined);
    EXPECT_EQ(relative.standard_output, "ran in " + std::filesystem::canonical(m_workspace).string() + "\n")
        << relative.error.value_or(relative.standard_error);
}

// A folder that holds secrets is no place to run confined in: the reason
// says so, and a command there waits for the user.
TEST_F(ConfinedCommand, AFolderInsideAHiddenPlaceIsRefused) {
    EXPECT_EQ(confinement_refusal(m_workspace), std::nullopt);
    EXPECT_NE(confinement_refusal(m_home.path() + "/.ssh"), std::nullopt);
    EXPECT_NE(confinement_refusal(m_home.path() + "/.kelo"), std::nullopt);
    EXPECT_NE(confinement_refusal(m_home.path() + "/missing"), std::nullopt);
    const CommandOutcome refused =
        run_test_command(m_home.path() + "/.ssh", "/bin/cat", {"id_ed25519"}, 10s, nullptr, CommandAccess::Confined);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(m_planted.found_in(refused.standard_output + *refused.error), std::nullopt);
    EXPECT_EQ(command_sandbox_mode(m_workspace, CommandAccess::Confined), SandboxMode::WorkspaceWrite);
    EXPECT_EQ(command_sandbox_mode(m_home.path(), CommandAccess::Confined), SandboxMode::ReadOnly);
    EXPECT_EQ(command_sandbox_mode(m_home.path() + "/.ssh", CommandAccess::Confined), SandboxMode::FullAccess);
    EXPECT_EQ(command_sandbox_mode(m_workspace, CommandAccess::Full), SandboxMode::FullAccess);
}

} // namespace
} // namespace kelo
