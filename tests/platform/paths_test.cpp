/*
 * Checks how the home folder is chosen from two candidates, and which mode the data folder has
 * after a folder below it was created. Each home case runs twice, first with the values passed in
 * and then through the environment, and both must agree. The folder cases work in a temporary home
 * and read the mode back with stat.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/files.h"

#include "support/temp_home.h"

namespace kelo {
namespace {

TEST(HomeDir, HomeThenUserProfileEachOnlyWhenUsable) {
    struct Case {
        const char* desc;
        std::optional<std::string> home, user_profile;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"home", "/home/a", "/users/b", "/home/a"},
        {"blank home falls back", "   ", "/users/b", "/users/b"},
        {"empty home falls back", "", "/users/b", "/users/b"},
        {"trailing blank kept", "/home/a ", std::nullopt, "/home/a "},
        {"leading tab kept", "\t/home/a", std::nullopt, "\t/home/a"},
        {"ideographic space counts as blank", "\xE3\x80\x80", "/users/b", "/users/b"},
        {"invalid UTF-8 counts as unset", "/home/\xFF", "/users/b", "/users/b"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"both blank", " ", "\t", std::nullopt},
        {"only user profile", std::nullopt, "/users/b", "/users/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(resolve_home(c.home, c.user_profile), c.expected);
        testing::ScopedEnv home("HOME", c.home);
        testing::ScopedEnv user_profile("USERPROFILE", c.user_profile);
        // The scoped variables above must still be alive here, as this call takes no arguments and
        // reads the environment.
        EXPECT_EQ(home_dir(), c.expected);
    }
}

} // namespace
} // namespace kelo

namespace kelo {
namespace {

TEST(CreateFolder, DataFolderIsCreatedPrivate) {
    testing::TempHome home;
    ASSERT_TRUE(create_folder(home.data_dir() + "/sessions/x").ok());
    struct stat info {};
    ASSERT_EQ(::stat(home.data_dir().c_str(), &info), 0);
    // The mask drops the file type bits. The call asked for a folder two levels further down, so
    // this is the mode of a parent made on the way.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(is_directory(home.data_dir() + "/sessions/x"));
}

TEST(CreateFolder, AnExistingDataFolderKeepsItsMode) {
    testing::TempHome home;
    ASSERT_EQ(::mkdir(home.data_dir().c_str(), 0755), 0);
    ASSERT_TRUE(create_folder(home.data_dir() + "/tasks").ok());
    struct stat info {};
    // The new folder went inside, so a create that tightened existing parents would show here as
    // 0700.
    ASSERT_EQ(::stat(home.data_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

} // namespace
} // namespace kelo
