// Where commands run: the rules of the workspace root over real folders.
#include "runtime_kernel/sandbox.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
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

} // namespace
} // namespace kelo
