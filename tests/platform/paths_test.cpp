#include "platform/paths.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(home_dir(), c.expected);
    }
}

} // namespace
} // namespace kelo
