// Checks of the browser questions asked through AppleScript, with a fake
// osascript that plays the running browsers.
#include "tool_impls/browser_tabs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using Calls = std::vector<std::vector<std::string>>;

std::string running(std::string_view name) {
    return "tell application \"System Events\" to (exists process \"" + std::string(name) + "\")";
}

std::string active_tab(std::string_view name) {
    return "tell application \"" + std::string(name) +
           "\" to if (count of windows) > 0 then return URL of active tab of front window";
}

const std::string k_safari_tab =
    "tell application \"Safari\" to if (count of windows) > 0 then return URL of current tab of front window";

TEST(AppIsRunning, OnlyTheExactAnswerTrueCounts) {
    struct Case {
        const char* desc;
        const char* body;
        bool running;
    };
    const Case cases[] = {
        {"true", "echo true", true},
        {"true with blanks around", "printf '  true \\n'", true},
        {"capitals", "echo TRUE", false},
        {"false", "echo false", false},
        {"nothing", "exit 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add_recorder("osascript", c.body);
        EXPECT_EQ(app_is_running("Google Chrome"), c.running);
        EXPECT_EQ(fake.calls("osascript"), (Calls{{"-e", running("Google Chrome")}}));
    }
}

TEST(AppIsRunning, EscapesTheNameForAppleScript) {
    EXPECT_EQ(applescript_escape(R"(a"b\c)"), R"(a\"b\\c)");
    testing::FakePath fake;
    fake.add_recorder("osascript", "echo false");
    EXPECT_FALSE(app_is_running(R"(My "App"\)"));
    EXPECT_EQ(fake.calls("osascript"), (Calls{{"-e", running(R"(My \"App\"\\)")}}));
}

TEST(CheckFrontTabUrl, WithoutOsascriptTheStateIsUnreadable) {
    const std::string empty = testing::make_temp_dir("no-osascript");
    testing::ScopedEnv path("PATH", empty);
    EXPECT_EQ(check_front_tab_url("https://example.com/"), TabCheck::Unreadable);
    testing::remove_tree(empty);
}

TEST(CheckFrontTabUrl, TheFirstRunningBrowserThatAnswersDecides) {
    // Edge runs without a window (no answer); Arc shows a page.
    const std::string body = R"(case "$2" in
  *'process "Microsoft Edge"'*|*'process "Arc"'*|*'process "Safari"'*) echo true ;;
  *'process '*) echo false ;;
  *'application "Arc"'*) echo 'https://example.com/watch?v=abc123&t=1' ;;
esac)";
    struct Case {
        const char* desc;
        std::string text;
        TabCheck expected;
    };
    const Case cases[] = {
        {"contained", "v=abc123", TabCheck::Matched},
        {"whole URL", "https://example.com/watch?v=abc123&t=1", TabCheck::Matched},
        {"case matters", "V=ABC123", TabCheck::NotMatched},
        {"another page", "https://other.example/", TabCheck::NotMatched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add_recorder("osascript", body);
        EXPECT_EQ(check_front_tab_url(c.text), c.expected);
        // Safari is never asked: Arc answered first.
        EXPECT_EQ(fake.calls("osascript"), (Calls{{"-e", running("Google Chrome")},
                                                  {"-e", running("Microsoft Edge")},
                                                  {"-e", active_tab("Microsoft Edge")},
                                                  {"-e", running("Arc")},
                                                  {"-e", active_tab("Arc")}}));
    }
}

TEST(CheckFrontTabUrl, SafariHasItsOwnScript) {
    testing::FakePath fake;
    fake.add_recorder("osascript", R"(case "$2" in
  *'process "Safari"'*) echo true ;;
  *'process '*) echo false ;;
  *'application "Safari"'*) echo 'https://www.bilibili.com/video/BV1xx' ;;
esac)");
    EXPECT_EQ(check_front_tab_url("BV1xx"), TabCheck::Matched);
    EXPECT_EQ(fake.calls("osascript"), (Calls{{"-e", running("Google Chrome")},
                                              {"-e", running("Microsoft Edge")},
                                              {"-e", running("Arc")},
                                              {"-e", running("Brave Browser")},
                                              {"-e", running("Safari")},
                                              {"-e", k_safari_tab}}));
}

} // namespace
} // namespace kelo
