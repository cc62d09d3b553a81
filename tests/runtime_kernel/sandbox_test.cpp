// Where commands run: the rules of the workspace root over real folders.
#include "runtime_kernel/sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

class WorkspaceRoot : public ::testing::Test {
protected:
    // top/outer/inner: the markers are put where each case wants them.
    void SetUp() override { ASSERT_TRUE(create_directories(m_inner).ok()); }
    void TearDown() override { testing::remove_tree(m_top); }

    static void put(const std::string& path) { std::ofstream(path) << "{}"; }

    const std::string m_top = testing::make_temp_dir("workspace");
    const std::string m_outer = m_top + "/outer";
    const std::string m_inner = m_outer + "/inner";
};

TEST_F(WorkspaceRoot, FirstRuleThatGivesAFolderWins) {
    put(m_top + "/a-file");
    const WorkspaceEnvironment base{
        .current_folder = m_inner, .home = "/home/u", .user_profile = "C:/Users/u", .temp_folder = "/tmp"};
    struct Case {
        const char* desc;
        std::function<void(WorkspaceEnvironment&)> change;
        std::function<void()> markers;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"KELO_WORKSPACE naming a folder, as written",
         [&](WorkspaceEnvironment& e) { e.workspace = m_outer + "/"; }, [] {}, m_outer + "/"},
        {"KELO_WORKSPACE naming a file is ignored", [&](WorkspaceEnvironment& e) { e.workspace = m_top + "/a-file"; },
         [] {}, "/home/u"},
        {"KELO_WORKSPACE naming nothing is ignored",
         [&](WorkspaceEnvironment& e) { e.workspace = m_top + "/missing"; }, [] {}, "/home/u"},
        {"KELO_WORKSPACE that is no UTF-8 is ignored", [&](WorkspaceEnvironment& e) { e.workspace = m_top + "/\xff"; },
         [&] { std::filesystem::create_directory(m_top + "/\xff"); }, "/home/u"},
        {"a package.json in the current folder", [](WorkspaceEnvironment&) {},
         [&] { put(m_inner + "/package.json"); }, m_inner},
        {"a Cargo.toml folder counts too", [](WorkspaceEnvironment&) {},
         [&] { std::filesystem::create_directory(m_inner + "/Cargo.toml"); }, m_inner},
        {"a dangling link does not", [](WorkspaceEnvironment&) {},
         [&] { std::filesystem::create_symlink(m_top + "/missing", m_inner + "/package.json"); }, "/home/u"},
        {"a marker in the parent", [](WorkspaceEnvironment&) {}, [&] { put(m_outer + "/Cargo.toml"); }, m_outer},
        {"a marker two levels up is not looked at", [](WorkspaceEnvironment&) {},
         [&] { put(m_top + "/package.json"); }, "/home/u"},
        {"an unreadable current folder skips the markers",
         [](WorkspaceEnvironment& e) { e.current_folder.reset(); }, [&] { put(m_inner + "/package.json"); },
         "/home/u"},
        {"an empty HOME counts", [](WorkspaceEnvironment& e) { e.home = ""; }, [] {}, ""},
        {"a HOME that is no UTF-8 does not",
         [](WorkspaceEnvironment& e) { e.home = "/home/\xff"; }, [] {}, "C:/Users/u"},
        {"without HOME and USERPROFILE the temporary folder",
         [](WorkspaceEnvironment& e) {
             e.home.reset();
             e.user_profile.reset();
         },
         [] {}, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::remove_tree(m_outer);
        ASSERT_TRUE(create_directories(m_inner).ok());
        c.markers();
        WorkspaceEnvironment environment = base;
        c.change(environment);
        EXPECT_EQ(workspace_root_in(environment), c.expected);
    }
}

TEST_F(WorkspaceRoot, FollowsTheProcessEnvironment) {
    testing::ScopedEnv workspace("KELO_WORKSPACE", m_outer);
    EXPECT_EQ(workspace_root(), m_outer);
}

// The 31 deny lines of a home folder "/h" whose locations do not exist.
const std::string k_deny_lines_of_h =
        "(deny file-read* (subpath \"/h/.ssh\"))\n"
        "(deny file-read* (subpath \"/h/.gnupg\"))\n"
        "(deny file-read* (subpath \"/h/.aws\"))\n"
        "(deny file-read* (subpath \"/h/.azure\"))\n"
        "(deny file-read* (subpath \"/h/.config\"))\n"
        "(deny file-read* (subpath \"/h/.netrc\"))\n"
        "(deny file-read* (subpath \"/h/.env\"))\n"
        "(deny file-read* (subpath \"/h/.kelo/apis.json\"))\n"
        "(deny file-read* (subpath \"/h/.openclaw\"))\n"
        "(deny file-read* (subpath \"/h/Desktop/.env\"))\n"
        "(deny file-read* (subpath \"/h/Documents/.env\"))\n"
        "(deny file-read* (subpath \"/h/Downloads/.env\"))\n"
        "(deny file-read* (subpath \"/h/Library/Keychains\"))\n"
        "(deny file-read* (subpath \"/h/Library/Safari\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Google/Chrome\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Chromium\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/BraveSoftware\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Microsoft Edge\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Arc\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Firefox\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Exodus\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Ledger Live\"))\n"
        "(deny file-read* (subpath \"/h/Library/Application Support/Electrum\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Roaming/Microsoft/Credentials\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Roaming/Microsoft/Protect\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Local/Google/Chrome/User Data\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Local/Microsoft/Edge/User Data\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Roaming/Mozilla/Firefox\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Roaming/Exodus\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Roaming/Ledger Live\"))\n"
        "(deny file-read* (subpath \"/h/AppData/Roaming/Electrum\"))\n"
    ;

const std::string k_fixed_lines =
    "(version 1)\n(deny default)\n(allow process*)\n(allow signal (target self))\n(allow sysctl-read)\n"
    "(allow mach-lookup)\n\n(allow file-read*)\n";

TEST(SandboxProfile, TextsOfBothModes) {
    struct Case {
        const char* desc;
        SandboxMode mode;
        std::string workspace;
        std::optional<std::string> home;
        std::string text;
    };
    const Case cases[] = {
        {"workspace-write", SandboxMode::WorkspaceWrite, "/w/p", "/h",
         k_fixed_lines + k_deny_lines_of_h + "(allow file-write* (subpath \"/w/p\") (literal \"/dev/null\"))\n"},
        {"read-only writes nowhere, not even /dev/null", SandboxMode::ReadOnly, "/w/p", "/h",
         k_fixed_lines + k_deny_lines_of_h + "\n"},
        {"without a home folder nothing is hidden", SandboxMode::ReadOnly, "/w/p", std::nullopt,
         k_fixed_lines + "\n\n"},
        {"under /private/var also the /var name", SandboxMode::WorkspaceWrite, "/private/var/folders/ab/cd",
         std::nullopt,
         k_fixed_lines + "\n(allow file-write* (subpath \"/private/var/folders/ab/cd\") (subpath "
                         "\"/var/folders/ab/cd\") (literal \"/dev/null\"))\n"},
        {"under /var also the /private/var name", SandboxMode::WorkspaceWrite, "/var/x", std::nullopt,
         k_fixed_lines +
             "\n(allow file-write* (subpath \"/var/x\") (subpath \"/private/var/x\") (literal \"/dev/null\"))\n"},
        {"quotes and backslashes", SandboxMode::WorkspaceWrite, "/w/a\"b\\c", std::nullopt,
         k_fixed_lines + "\n(allow file-write* (subpath \"/w/a\\\"b\\\\c\") (literal \"/dev/null\"))\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(sandbox_profile_text(c.mode, c.workspace, c.home), c.text);
    }
    EXPECT_EQ(sbpl_quote("a\\\"b"), "\"a\\\\\\\"b\"");
}

TEST(SandboxProfile, IsWrittenToTheTemporaryFolder) {
    const std::string temp = testing::make_temp_dir("seatbelt");
    const std::string home = testing::make_temp_dir("seatbelt-home");
    testing::ScopedEnv tmpdir("TMPDIR", temp);
    testing::ScopedEnv home_variable("HOME", home + "/./");
    std::filesystem::create_directory(home + "/.ssh");
    std::filesystem::create_directory_symlink(temp, home + "/ws-link");

    Result<std::string> path = build_sandbox_profile(SandboxMode::WorkspaceWrite, home + "/ws-link");
    ASSERT_TRUE(path.ok()) << path.error().text;
    const std::string name = std::filesystem::path(*path).filename().string();
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), std::filesystem::path(temp));
    EXPECT_TRUE(name.starts_with("kelo-seatbelt-workspace-write-") && name.ends_with(".sb")) << name;
    const std::string digits = name.substr(30, name.size() - 33);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    const std::string text = read_file(*path).value_or("");
    // An existing location and the working folder are written resolved.
    const std::string canonical_home = std::filesystem::canonical(home).string();
    EXPECT_NE(text.find("(deny file-read* (subpath \"" + canonical_home + "/.ssh\"))\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(deny file-read* (subpath \"" + home + "/./.gnupg\"))\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("(allow file-write* (subpath \"" + std::filesystem::canonical(temp).string() +
                               "\") (literal \"/dev/null\"))\n"))
        << text;

    testing::ScopedEnv no_home("HOME", std::nullopt);
    testing::ScopedEnv user_profile("USERPROFILE", std::nullopt);
    Result<std::string> read_only = build_sandbox_profile(SandboxMode::ReadOnly, temp);
    ASSERT_TRUE(read_only.ok());
    EXPECT_TRUE(std::filesystem::path(*read_only).filename().string().starts_with("kelo-seatbelt-read-only-"));
    EXPECT_EQ(read_file(*read_only).value_or(""), k_fixed_lines + "\n\n");
    testing::remove_tree(temp);
    testing::remove_tree(home);
}

TEST(RuntimeKernelInfo, ThisEditionsValuesAndTheWorkspace) {
    const std::string temp = testing::make_temp_dir("kernel");
    const std::string windows_like = temp + "/C:\\work\\demo";
    std::filesystem::create_directory(windows_like);
    // bubblewrap is installed here (scripts/install-deps.sh), and runs.
    const std::string namespaces = ::geteuid() == 0 ? R"(["mount","pid"])" : R"(["mount","pid","user"])";
    const auto record = [&](const std::string& root_json) {
        return R"({"confinement":{"applies_to":"run_shell and run_tests commands that run without a card",)"
               R"("available":true,"hidden":["~/.ssh","~/.gnupg","~/.aws","~/.azure","~/.config","~/.netrc",)"
               R"("~/.env","~/.openclaw","~/Desktop/.env","~/Documents/.env","~/Downloads/.env","~/.Xauthority",)"
               R"("~/.kelo","$XDG_RUNTIME_DIR","$XAUTHORITY"],"namespaces":)" +
               namespaces +
               R"(,"network":"kept","program":"/usr/bin/bwrap","writable":"the working folder (nothing when it )"
               R"(is the home folder or above it) and a private /tmp"},)"
               R"("schema":"kelo.runtime_kernel.v1","seatbelt":{"default_mode":"workspace-write","modes":)"
               R"(["read-only","workspace-write","full-access"],"platform_note":)"
               R"("linux-bubblewrap-confines-commands-run-without-a-card","sandbox_exec":false,"workspace_root":)" +
               root_json + "}}";
    };
    {
        testing::ScopedEnv workspace("KELO_WORKSPACE", temp);
        EXPECT_EQ(to_compact(runtime_kernel_info()), record("\"" + temp + "\""));
    }
    {
        testing::ScopedEnv workspace("KELO_WORKSPACE", windows_like);
        EXPECT_EQ(to_compact(runtime_kernel_info()), record("\"" + temp + "/C:\\\\work\\\\demo\""));
    }
    testing::remove_tree(temp);
}

} // namespace
} // namespace kelo
