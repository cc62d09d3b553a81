// Checks of the browser side of the media tool, with scripted AppleScript
// browsers answering by script content and a fake xdg-open that records what
// it got.
#include "tool_impls/media_browser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/fake_path.h"
#include "support/scripted_applescript.h"

namespace kelo {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using Scripts = std::vector<std::string>;
using testing::running_browsers;
using testing::ScriptedAppleScript;
using Rules = std::vector<ScriptedAppleScript::Rule>;

std::string running(std::string_view name) { return testing::process_running_script(name); }

// Takes the rules by value, so a shared list such as "browsers" below stays as it was. The
// additions go behind the given rules, which lets a catch-all like {"", "no"} come after the
// answers about running browsers.
Rules with(Rules rules, std::initializer_list<ScriptedAppleScript::Rule> more) {
    rules.insert(rules.end(), more);
    return rules;
}

// Joins the parts with line breaks and puts none at the end. An empty first part would leave no
// trace, as the break is added only once something is there. The views may point into temporaries
// of the call, because the text is copied before the calling expression ends.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (!joined.empty()) joined += '\n';
        joined += part;
    }
    return joined;
}

std::string bilibili_video(std::string_view id) { return std::string(build::k_bilibili_video_site) + "/video/" + std::string(id); }

// The control JavaScript as it reaches AppleScript: escaped.
std::string escaped_control_js(std::string_view action) {
    // The backslashes before the quotes belong to the expected text: the JavaScript sits inside an
    // AppleScript string, where a bare quote would end it. The raw strings show them as they are;
    // the line with the action is an ordinary literal and needs three backslashes and the quote to
    // produce the same pair.
    return lines({R"((function(){)",
                  "  const action=\\\"" + std::string(action) + "\\\";",
                  R"(  const list=Array.from(document.querySelectorAll(\"video,audio\"));)",
                  R"(  const media=list.find(x=>!x.paused)||list[0];)",
                  R"(  if(!media) return \"media_control:no_media\";)",
                  R"(  if(action===\"pause\") media.pause();)",
                  R"(  if(action===\"resume\") { const p=media.play(); if(p&&p.catch) p.catch(()=>{}); })",
                  R"(  if(action===\"stop\") { media.pause(); try{ media.currentTime=0; }catch(e){} })",
                  R"(  return \"media_control:ok:\"+action+\":\"+(media.paused?\"paused\":\"playing\");)",
                  R"(})())"});
}

TEST(OpenInBrowser, ReusesTheTabOfThePreviousVideo) {
    testing::FakePath fake;
    fake.add_recorder("xdg-open");
    // Chrome runs, and the script that looks for the old id answers "ok", meaning that a tab was
    // found and sent to the new video. The desktop opener must then stay unused.
    ScriptedAppleScript script(with(running_browsers({"Google Chrome"}), {{"contains \"BV1old000000\"", "ok"}}));
    open_in_browser("BV1old000000", "BV1new000000", "bilibili", {}, script.runner());
    EXPECT_EQ(fake.calls("xdg-open"), Calls{});
    // The script counts the tabs in k because Chrome is told its active tab by number. Safari's
    // script, in the next test, hands over the tab itself and needs no counter.
    const std::string reuse = lines({"tell application \"Google Chrome\"", "repeat with w in windows", "set k to 0",
                                     "repeat with t in tabs of w", "set k to k + 1",
                                     "if (URL of t) contains \"BV1old000000\" then",
                                     "set URL of t to \"" + bilibili_video("BV1new000000") + "\"",
                                     "set active tab index of w to k", "set index of w to 1", "activate",
                                     "return \"ok\"", "end if", "end repeat", "end repeat", "end tell",
                                     "return \"no\""});
    // Chrome is asked first, and its "ok" ends the search: two scripts ran, and no other browser
    // was asked.
    EXPECT_EQ(script.scripts(), (Scripts{running("Google Chrome"), reuse}));
}

TEST(OpenInBrowser, OpensThroughTheDesktopOtherwise) {
    const std::string safari_reuse =
        lines({"tell application \"Safari\"", "repeat with w in windows", "repeat with t in tabs of w",
               "if (URL of t) contains \"BV1old000000\" then",
               "set URL of t to \"" + std::string(build::k_youtube_site) + "/watch?v=dQw4w9WgXcQ\"",
               "set current tab of w to t", "set index of w to 1", "activate", "return \"ok\"", "end if",
               "end repeat", "end repeat", "end tell", "return \"no\""});
    struct Case {
        const char* desc;
        const char* previous;
        Rules rules;
        Scripts scripts;
    };
    // In the first two cases the rule would answer "true" to any script, so the empty script list
    // shows that none is run when there is no previous video or it is the one wanted. In the
    // third, the browsers are asked in turn until Safari runs; its script answers "no", and the
    // desktop opener takes over.
    const Case cases[] = {
        {"first video", "", {{"", "true"}}, {}},
        {"same video again", "dQw4w9WgXcQ", {{"", "true"}}, {}},
        {"no tab holds it", "BV1old000000", with(running_browsers({"Safari"}), {{"", "no"}}),
         {running("Google Chrome"), running("Microsoft Edge"), running("Arc"), running("Brave Browser"),
          running("Safari"), safari_reuse}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        // The opener fails with status 3, and the test still expects exactly one call, without a
        // second try.
        fake.add_recorder("xdg-open", "exit 3");
        ScriptedAppleScript script(c.rules);
        open_in_browser(c.previous, "dQw4w9WgXcQ", "youtube", {}, script.runner());
        EXPECT_EQ(fake.calls("xdg-open"), (Calls{{std::string(build::k_youtube_site) + "/watch?v=dQw4w9WgXcQ"}}));
        EXPECT_EQ(script.scripts(), c.scripts);
    }
}

TEST(MediaControl, RunsTheTemplateInTheTabWithTheEscapedId) {
    ScriptedAppleScript script(
        with(running_browsers({"Google Chrome"}), {{"execute theTab javascript", "media_control:ok:pause:paused"}}));
    // The id a"b\c holds the two characters that matter inside an AppleScript string. It must
    // reach the script as a\"b\\c, or its quote would end the string early.
    EXPECT_EQ(media_control("pause", R"(a"b\c)", script.runner()), "暂停了(已向当前播放标签执行 video/audio.pause)");
    // The script starts from the active tab and switches to a tab whose URL contains the id. The
    // loop does not stop at a match, so with several matching tabs the last one is used; with none
    // the active tab stays.
    const std::string control =
        lines({"tell application \"Google Chrome\"", "if (count of windows) = 0 then return \"media_control:no_browser\"",
               "set theTab to active tab of front window", R"(if "a\"b\\c" is not "" then)", "repeat with w in windows",
               "repeat with t in tabs of w", R"(if (URL of t) contains "a\"b\\c" then set theTab to t)", "end repeat",
               "end repeat", "end if", "return execute theTab javascript \"" + escaped_control_js("pause") + "\"",
               "end tell"});
    EXPECT_EQ(script.scripts(), (Scripts{running("Google Chrome"), control}));
}

TEST(MediaControl, SafariHasItsOwnScript) {
    ScriptedAppleScript script(with(running_browsers({"Safari"}), {{"do JavaScript", "media_control:ok:stop:paused"}}));
    EXPECT_EQ(media_control("stop", "", script.runner()), "停止了(已暂停并归零当前媒体)");
    // Without an id the condition compares "" with "" and is false, so the tabs are not searched
    // and the current tab is used.
    const std::string control =
        lines({"tell application \"Safari\"", "if (count of windows) = 0 then return \"media_control:no_browser\"",
               "set theTab to current tab of front window", R"(if "" is not "" then)", "repeat with w in windows",
               "repeat with t in tabs of w", R"(if (URL of t) contains "" then set theTab to t)", "end repeat",
               "end repeat", "end if", "return do JavaScript \"" + escaped_control_js("stop") + "\" in theTab",
               "end tell"});
    // Only the last script is compared; the questions whether the browsers run come before it.
    EXPECT_EQ(script.scripts().back(), control);
}

TEST(MediaControl, TheFirstBrowserAnswerDecidesTheReply) {
    // Chrome and Safari run; Chrome's answer is the case's, Safari would
    // always have the media.
    const Rules browsers =
        with(running_browsers({"Google Chrome", "Safari"}), {{"do JavaScript", "media_control:ok:pause:paused"}});
    struct Case {
        const char* desc;
        const char* action;
        std::string chrome;
        std::string reply;
        bool safari_asked;
    };
    // An answer beginning with "media_control:" ends the search, even if it reports an error, no
    // media or no window. Output without that beginning does not count as an answer, and the next
    // running browser is tried.
    const Case cases[] = {
        {"stop", "stop", "media_control:ok:stop:paused", "停止了(已暂停并归零当前媒体)", false},
        {"resume", "resume", "media_control:ok:resume:playing", "继续播放了(已向当前播放标签执行 video/audio.play)",
         false},
        {"no media", "pause", "media_control:no_media", "没找到正在播放的媒体标签", false},
        {"no window ends the search", "pause", "media_control:no_browser", "没找到正在运行的浏览器", false},
        {"script error", "pause", "media_control:error:TypeError", "控制不了媒体:media_control:error:TypeError",
         false},
        {"foreign output goes on", "pause", "execution error: -1743", "暂停了(已向当前播放标签执行 video/audio.pause)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        ScriptedAppleScript script(with(browsers, {{"execute theTab javascript", c.chrome}}));
        EXPECT_EQ(media_control(c.action, "BV1xx411c7mD", script.runner()), c.reply);
        // Two scripts are Chrome's running check and its control script. Seven are those two, the
        // running checks of Edge, Arc, Brave and Safari, and Safari's control script.
        EXPECT_EQ(script.scripts().size(), c.safari_asked ? 7u : 2u);
    }
}

TEST(MediaControl, WithoutAppleScriptNoBrowserRuns) {
    // This edition's own AppleScript answers nothing.
    for (const char* action : {"stop", "pause", "resume"}) EXPECT_EQ(media_control(action, "BV1xx411c7mD"), "没找到正在运行的浏览器");
}

} // namespace
} // namespace kelo
