// Checks of the browser questions asked through AppleScript, with scripted
// answers that play the running browsers.
#include "tool_impls/browser_tabs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scripted_applescript.h"

namespace kelo {
namespace {

using Scripts = std::vector<std::string>;
using testing::process_running_script;
using testing::running_browsers;
using testing::ScriptedAppleScript;
using Rules = std::vector<ScriptedAppleScript::Rule>;

// Builds the whole expected script, so a changed word in the script really sent fails the
// comparison. The name goes in unescaped, which fits only names without quotes or backslashes. The
// window count inside the script keeps a browser without windows from being asked for a front
// window it doesn't have.
std::string active_tab(std::string_view name) {
    return "tell application \"" + std::string(name) +
           "\" to if (count of windows) > 0 then return URL of active tab of front window";
}

// Safari's script says "current tab" where the others say "active tab", so `active_tab("Safari")`
// would not equal it.
const std::string k_safari_tab =
    "tell application \"Safari\" to if (count of windows) > 0 then return URL of current tab of front window";

TEST(AppIsRunning, OnlyTheExactAnswerTrueCounts) {
    struct Case {
        const char* desc;
        const char* answer;
        bool running;
    };
    const Case cases[] = {
        {"true", "true", true},
        {"capitals", "TRUE", false},
        {"false", "false", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        ScriptedAppleScript script(Rules{{"", c.answer}});
        EXPECT_EQ(app_is_running("Google Chrome", script.runner()), c.running);
        // One question is sent per call, and it carries the name that was passed in.
        EXPECT_EQ(script.scripts(), Scripts{process_running_script("Google Chrome")});
    }
}

TEST(AppIsRunning, EscapesTheNameForAppleScript) {
    // Quotes and backslashes each gain one backslash: the five characters a"b\c become the seven
    // of a\"b\\c.
    EXPECT_EQ(applescript_escape(R"(a"b\c)"), R"(a\"b\\c)");
    ScriptedAppleScript script(Rules{{"", "false"}});
    // The name ends in a backslash on purpose. Left single, it would escape the closing quote of
    // the AppleScript string.
    EXPECT_FALSE(app_is_running(R"(My "App"\)", script.runner()));
    EXPECT_EQ(script.scripts(), Scripts{process_running_script(R"(My \"App\"\\)")});
}

TEST(CheckFrontTabUrl, WithoutAppleScriptTheStateIsUnreadable) {
    // This edition's own AppleScript answers nothing.
    EXPECT_EQ(check_front_tab_url("https://example.com/"), TabCheck::Unreadable);
}

TEST(CheckFrontTabUrl, TheFirstRunningBrowserThatAnswersDecides) {
    // Edge runs without a window (no answer); Arc shows a page.
    Rules rules = running_browsers({"Microsoft Edge", "Arc", "Safari"});
    // Only Arc gets a page, so Edge counts as running but its tab question brings no URL and the
    // search goes on.
    rules.push_back({"application \"Arc\"", "https://example.com/watch?v=abc123&t=1"});
    struct Case {
        const char* desc;
        std::string text;
        TabCheck expected;
    };
    // The last two rows show that a mismatch is final too: Arc's URL settles the result without
    // trying Safari for a better one.
    const Case cases[] = {
        {"contained", "v=abc123", TabCheck::Matched},
        {"whole URL", "https://example.com/watch?v=abc123&t=1", TabCheck::Matched},
        {"case matters", "V=ABC123", TabCheck::NotMatched},
        {"another page", "https://other.example/", TabCheck::NotMatched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new recorder for each row keeps the scripts of earlier rows out of the list compared
        // below.
        ScriptedAppleScript script(rules);
        EXPECT_EQ(check_front_tab_url(c.text, script.runner()), c.expected);
        // Safari is never asked: Arc answered first.
        EXPECT_EQ(script.scripts(), (Scripts{process_running_script("Google Chrome"),
                                             process_running_script("Microsoft Edge"), active_tab("Microsoft Edge"),
                                             process_running_script("Arc"), active_tab("Arc")}));
    }
}

TEST(CheckFrontTabUrl, SafariHasItsOwnScript) {
    Rules rules = running_browsers({"Safari"});
    rules.push_back({"application \"Safari\"", "https://www.bilibili.com/video/BV1xx"});
    ScriptedAppleScript script(rules);
    EXPECT_EQ(check_front_tab_url("BV1xx", script.runner()), TabCheck::Matched);
    // Browsers that are not running cost one question each and get no tab script. This list also
    // pins the order, with Safari after the other four.
    EXPECT_EQ(script.scripts(),
              (Scripts{process_running_script("Google Chrome"), process_running_script("Microsoft Edge"),
                       process_running_script("Arc"), process_running_script("Brave Browser"),
                       process_running_script("Safari"), k_safari_tab}));
}

} // namespace
} // namespace kelo
