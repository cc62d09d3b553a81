// Checks of the browser side of the media tool, with fake osascript browsers
// answering by script content and a fake xdg-open that records what it got.
#include "tool_impls/media_browser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using Calls = std::vector<std::vector<std::string>>;

std::string running(std::string_view name) {
    return "tell application \"System Events\" to (exists process \"" + std::string(name) + "\")";
}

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
    fake.add_recorder("osascript", R"(case "$2" in
  *'process "Google Chrome"'*) echo true ;;
  *'process '*) echo false ;;
  *'contains "BV1old000000"'*) echo ok ;;
esac)");
    open_in_browser("BV1old000000", "BV1new000000", "bilibili");
    EXPECT_EQ(fake.calls("xdg-open"), Calls{});
    const std::string reuse = lines({"tell application \"Google Chrome\"", "repeat with w in windows", "set k to 0",
                                     "repeat with t in tabs of w", "set k to k + 1",
                                     "if (URL of t) contains \"BV1old000000\" then",
                                     "set URL of t to \"" + bilibili_video("BV1new000000") + "\"",
                                     "set active tab index of w to k", "set index of w to 1", "activate",
                                     "return \"ok\"", "end if", "end repeat", "end repeat", "end tell",
                                     "return \"no\""});
    EXPECT_EQ(fake.calls("osascript"), (Calls{{"-e", running("Google Chrome")}, {"-e", reuse}}));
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
        const char* osascript;
        Calls scripts;
    };
    const Case cases[] = {
        {"first video", "", "echo true", {}},
        {"same video again", "dQw4w9WgXcQ", "echo true", {}},
        {"no tab holds it", "BV1old000000",
         R"(case "$2" in *'process "Safari"'*) echo true ;; *'process '*) echo false ;; *) echo no ;; esac)",
         {{"-e", running("Google Chrome")},
          {"-e", running("Microsoft Edge")},
          {"-e", running("Arc")},
          {"-e", running("Brave Browser")},
          {"-e", running("Safari")},
          {"-e", safari_reuse}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add_recorder("xdg-open", "exit 3");
        fake.add_recorder("osascript", c.osascript);
        open_in_browser(c.previous, "dQw4w9WgXcQ", "youtube");
        EXPECT_EQ(fake.calls("xdg-open"), (Calls{{std::string(build::k_youtube_site) + "/watch?v=dQw4w9WgXcQ"}}));
        EXPECT_EQ(fake.calls("osascript"), c.scripts);
    }
}

TEST(MediaControl, RunsTheTemplateInTheTabWithTheEscapedId) {
    testing::FakePath fake;
    fake.add_recorder("osascript", R"(case "$2" in
  *'process "Google Chrome"'*) echo true ;;
  *'process '*) echo false ;;
  *'execute theTab javascript'*) echo media_control:ok:pause:paused ;;
esac)");
    EXPECT_EQ(media_control("pause", R"(a"b\c)"), "暂停了(已向当前播放标签执行 video/audio.pause)");
    const std::string control =
        lines({"tell application \"Google Chrome\"", "if (count of windows) = 0 then return \"media_control:no_browser\"",
               "set theTab to active tab of front window", R"(if "a\"b\\c" is not "" then)", "repeat with w in windows",
               "repeat with t in tabs of w", R"(if (URL of t) contains "a\"b\\c" then set theTab to t)", "end repeat",
               "end repeat", "end if", "return execute theTab javascript \"" + escaped_control_js("pause") + "\"",
               "end tell"});
    EXPECT_EQ(fake.calls("osascript"), (Calls{{"-e", running("Google Chrome")}, {"-e", control}}));
}

TEST(MediaControl, SafariHasItsOwnScript) {
    testing::FakePath fake;
    fake.add_recorder("osascript", R"(case "$2" in
  *'process "Safari"'*) echo true ;;
  *'process '*) echo false ;;
  *'do JavaScript'*) echo media_control:ok:stop:paused ;;
esac)");
    EXPECT_EQ(media_control("stop", ""), "停止了(已暂停并归零当前媒体)");
    const std::string control =
        lines({"tell application \"Safari\"", "if (count of windows) = 0 then return \"media_control:no_browser\"",
               "set theTab to current tab of front window", R"(if "" is not "" then)", "repeat with w in windows",
               "repeat with t in tabs of w", R"(if (URL of t) contains "" then set theTab to t)", "end repeat",
               "end repeat", "end if", "return do JavaScript \"" + escaped_control_js("stop") + "\" in theTab",
               "end tell"});
    EXPECT_EQ(fake.calls("osascript").back(), (std::vector<std::string>{"-e", control}));
}

TEST(MediaControl, TheFirstBrowserAnswerDecidesTheReply) {
    // Chrome and Safari run; Chrome's answer is the case's, Safari would
    // always have the media.
    const std::string body_head = R"(case "$2" in
  *'process "Google Chrome"'*|*'process "Safari"'*) echo true ;;
  *'process '*) echo false ;;
  *'do JavaScript'*) echo media_control:ok:pause:paused ;;
  *) )";
    struct Case {
        const char* desc;
        const char* action;
        std::string chrome;
        std::string reply;
        bool safari_asked;
    };
    const Case cases[] = {
        {"stop", "stop", "echo media_control:ok:stop:paused", "停止了(已暂停并归零当前媒体)", false},
        {"resume", "resume", "echo media_control:ok:resume:playing", "继续播放了(已向当前播放标签执行 video/audio.play)",
         false},
        {"no media", "pause", "echo media_control:no_media", "没找到正在播放的媒体标签", false},
        {"no window ends the search", "pause", "echo media_control:no_browser", "没找到正在运行的浏览器", false},
        {"script error", "pause", "echo 'media_control:error:TypeError'", "控制不了媒体:media_control:error:TypeError",
         false},
        {"foreign output goes on", "pause", "echo 'execution error: -1743'", "暂停了(已向当前播放标签执行 video/audio.pause)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add_recorder("osascript", body_head + c.chrome + " ;;\nesac");
        EXPECT_EQ(media_control(c.action, "BV1xx411c7mD"), c.reply);
        EXPECT_EQ(fake.calls("osascript").size(), c.safari_asked ? 7u : 2u);
    }
}

TEST(MediaControl, WithoutOsascriptNoBrowserRuns) {
    const std::string empty = testing::make_temp_dir("no-osascript");
    testing::ScopedEnv path("PATH", empty);
    for (const char* action : {"stop", "pause", "resume"}) EXPECT_EQ(media_control(action, "BV1xx411c7mD"), "没找到正在运行的浏览器");
    testing::remove_tree(empty);
}

} // namespace
} // namespace kelo
