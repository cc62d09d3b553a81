// Checks of play_media: the action words, the playlist walk, the fallback
// search page, tab reuse and control hand-off, and the lock around the
// search. A fake curl serves saved search pages, a fake xdg-open records
// what it opens, and scripted AppleScript plays the browsers.
#include "tool_impls/media.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "common/files.h"
#include "support/fake_path.h"
#include "support/scripted_applescript.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

using Calls = std::vector<std::vector<std::string>>;

const std::string k_data = std::string(KELO_SOURCE_DIR) + "/tests/tool_impls/data/";
const std::string k_bilibili_ids[] = {"BV1Yx411c7aA", "BV2Zq4y1H7bB", "BV3Wm4y1K9cC"};

// Serves the saved pages: YouTube's for its results path, none for the
// words 没有结果, Bilibili's otherwise.
std::string serving_curl() {
    return "case \"$5\" in *=没有结果) echo '<html>没有视频</html>'; exit 0 ;; esac\n"
           "case \"$3\" in */results) cat '" + k_data + "youtube_results.html' ;; *) cat '" + k_data +
           "bilibili_search.html' ;; esac";
}

std::string bilibili_video(std::string_view id) { return std::string(build::k_bilibili_video_site) + "/video/" + std::string(id); }

std::string reply(std::string_view head, std::string_view url) {
    return std::string(head) + " ▶(未读到浏览器状态;url:" + std::string(url) + ")";
}

Json play(std::string_view query) { return Json{{"query", std::string(query)}}; }

TEST(MediaAction, TheActionWordOrTheQueryDecides) {
    struct Case {
        const char* desc;
        Json args;
        const char* query;
        const char* action;
    };
    const Case cases[] = {
        {"action with blanks and capitals", Json{{"action", "  PAUSE "}}, "下一首", "pause"},
        {"unknown action: the query decides", Json{{"action", "skip"}}, "换一首", "next"},
        {"action that is no text", Json{{"action", 3}}, "暂停", "pause"},
        {"empty query", Json::object(), "", "play"},
        {"a title", Json::object(), "晴天 周杰伦", "play"},
        {"exactly 换", Json::object(), "换", "next"},
        {"换 inside a title", Json::object(), "换季", "play"},
        {"exactly 继续", Json::object(), "继续", "resume"},
        {"exactly 接着", Json::object(), "接着", "resume"},
        {"继续 and one more character", Json::object(), "继续吧", "play"},
        {"pause and next words: next first", Json::object(), "暂停,下一首", "next"},
        {"resume words before next words", Json::object(), "继续播放下一首", "resume"},
        {"blanks inside are removed", Json::object(), "下 一首", "next"},
        {"ideographic space inside", Json::object(), "暂\u3000停", "pause"},
        {"English in capitals", Json::object(), "STOP the music", "stop"},
        {"stop words", Json::object(), "关掉音乐", "stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(media_action(c.args, c.query), c.action);
    }
}

// A fresh player with fakes first on PATH: curl serving the saved pages and
// a recording xdg-open; this edition's AppleScript answers nothing, so no
// browser runs unless a test plays one.
class PlayMedia : public ::testing::Test {
protected:
    PlayMedia() {
        fake.add_recorder("curl", serving_curl());
        fake.add_recorder("xdg-open");
    }

    testing::TempHome home;
    testing::FakePath fake;
    MediaPlayer player;
};

TEST_F(PlayMedia, WalksTheResultsOfTheLastSearch) {
    // A next word with a blank inside is no switch phrase, yet "next": with
    // nothing played it searches the words and says it switched.
    EXPECT_EQ(player.play(play("下 一首")), reply("换好了", bilibili_video(k_bilibili_ids[0])));
    ASSERT_EQ(fake.calls("curl").size(), 1u);
    EXPECT_EQ(fake.calls("curl")[0][4], "keyword=下 一首");

    MediaPlayer fresh;
    const std::string first = bilibili_video(k_bilibili_ids[0]);
    EXPECT_EQ(fresh.play(play(" 晴天 ")), reply("放上了", first));
    // The same words again, then switch phrases: the next results, cyclically.
    EXPECT_EQ(fresh.play(play("晴天")), reply("换好了", bilibili_video(k_bilibili_ids[1])));
    EXPECT_EQ(fresh.play(play("下一首")), reply("换好了", bilibili_video(k_bilibili_ids[2])));
    EXPECT_EQ(fresh.play(Json{{"action", "next"}}), reply("换好了", first));
    EXPECT_EQ(fake.calls("curl").size(), 2u);
    // Other case is other words: a new search.
    EXPECT_EQ(fresh.play(play("晴天 LIVE")), reply("放上了", first));
    EXPECT_EQ(fresh.play(play("晴天 live")), reply("放上了", first));
    EXPECT_EQ(fake.calls("curl").size(), 4u);
    const Calls opened = fake.calls("xdg-open");
    ASSERT_EQ(opened.size(), 7u);
    EXPECT_EQ(opened[1], std::vector<std::string>{first});
    EXPECT_EQ(opened[3], std::vector<std::string>{bilibili_video(k_bilibili_ids[2])});
}

TEST_F(PlayMedia, APlatformChangeSearchesTheLastWordsThere) {
    EXPECT_EQ(player.play(play("晴天")), reply("放上了", bilibili_video(k_bilibili_ids[0])));
    const std::string youtube = std::string(build::k_youtube_site) + "/watch?v=";
    EXPECT_EQ(player.play(Json{{"action", "next"}, {"platform", " YouTube "}}), reply("换好了", youtube + "bu7nU9Mhpyo"));
    // The platform stays YouTube until another is named.
    EXPECT_EQ(player.play(play("换一首")), reply("换好了", youtube + "Z_a-9kQ2xYw"));
    const Calls searches = fake.calls("curl");
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[1][4], "search_query=晴天");
}

TEST_F(PlayMedia, APageWithoutIdsOpensTheSearchPageAndKeepsTheList) {
    EXPECT_EQ(player.play(Json::object()), "放什么?");
    EXPECT_EQ(player.play(Json{{"action", "next"}}), "放什么?");
    EXPECT_EQ(fake.calls("curl"), Calls{});

    player.play(play("晴天"));
    EXPECT_EQ(player.play(play("没有结果")), "搜好了,点第一个就行");
    EXPECT_EQ(fake.calls("xdg-open").back(),
              std::vector<std::string>{std::string(build::k_bilibili_search_site) +
                                       "/all?keyword=%E6%B2%A1%E6%9C%89%E7%BB%93%E6%9E%9C"});
    // The list, its position and the last words are those of 晴天.
    EXPECT_EQ(player.play(play("晴天")), reply("换好了", bilibili_video(k_bilibili_ids[1])));
}

TEST_F(PlayMedia, AHungCurlCountsAsNothingFound) {
    fake.add("curl", "sleep 10");
    MediaPlayer impatient({.search = {.curl_time_limit = std::chrono::milliseconds(200)}});
    EXPECT_EQ(impatient.play(play("晴天")), "搜好了,点第一个就行");
    EXPECT_EQ(fake.calls("xdg-open").size(), 1u);
}

TEST_F(PlayMedia, ReusesThePlayingTabAndHandsControlOver) {
    // Chrome runs; its front tab shows the second video once the tab is reused.
    std::vector<testing::ScriptedAppleScript::Rule> rules = testing::running_browsers({"Google Chrome"});
    rules.push_back({"set k to 0", "ok"});
    rules.push_back({"URL of active tab of front window", bilibili_video(k_bilibili_ids[1])});
    rules.push_back({"execute theTab javascript", "media_control:ok:pause:paused"});
    testing::ScriptedAppleScript browsers(rules);
    MediaPlayer with_chrome({.run_script = browsers.runner()});
    EXPECT_EQ(with_chrome.play(Json{{"action", "pause"}}), "暂停了(已向当前播放标签执行 video/audio.pause)");
    EXPECT_EQ(with_chrome.play(play("晴天")), "放上了 ▶(未读到目标播放页;url:" + bilibili_video(k_bilibili_ids[0]) + ")");
    EXPECT_EQ(with_chrome.play(play("再来一首")),
              "换好了 ▶(已验证浏览器播放页;url:" + bilibili_video(k_bilibili_ids[1]) + ")");
    // Only the first video went through the desktop.
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{bilibili_video(k_bilibili_ids[0])}}));
    EXPECT_EQ(with_chrome.play(play("暂停")), "暂停了(已向当前播放标签执行 video/audio.pause)");
    // The first control had no video to look for; the last looks for the second.
    std::vector<std::string> controls;
    for (const std::string& script : browsers.scripts())
        if (script.find("execute theTab javascript") != std::string::npos) controls.push_back(script);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_NE(controls[0].find("if \"\" is not \"\" then"), std::string::npos);
    EXPECT_NE(controls[1].find("contains \"" + k_bilibili_ids[1] + "\" then set theTab"), std::string::npos);
}

TEST_F(PlayMedia, OnLinuxPagesOpenThroughTheDesktopAndControlFindsNoBrowser) {
    fake.add_recorder("xdg-open", "exit 1");
    EXPECT_EQ(player.play(play("晴天")), reply("放上了", bilibili_video(k_bilibili_ids[0])));
    EXPECT_EQ(player.play(play("下一首")), reply("换好了", bilibili_video(k_bilibili_ids[1])));
    EXPECT_EQ(fake.calls("xdg-open").size(), 2u);
    for (const char* word : {"暂停", "继续播放", "停止"}) EXPECT_EQ(player.play(play(word)), "没找到正在运行的浏览器");
}

TEST_F(PlayMedia, NeverRunsTwoSearchesAtOnce) {
    const std::string busy = fake.folder() + "/busy";
    const std::string overlaps = fake.folder() + "/overlaps";
    fake.add_recorder("curl", "mkdir '" + busy + "' 2>/dev/null || echo overlap >> '" + overlaps + "'\nsleep 0.3\nrmdir '" +
                                  busy + "'\ncat '" + k_data + "bilibili_search.html'");
    std::string replies[2];
    std::thread first([&] { replies[0] = player.play(play("晴天")); });
    std::thread second([&] { replies[1] = player.play(play("七里香")); });
    first.join();
    second.join();
    EXPECT_EQ(fake.calls("curl").size(), 2u);
    EXPECT_FALSE(path_exists(overlaps));
    for (const std::string& text : replies) EXPECT_TRUE(text.starts_with("放上了 ▶(")) << text;
}

TEST_F(PlayMedia, TheRouterFilesTheTool) {
    install_builtin_tools();
    // This edition's AppleScript answers nothing: no browser runs.
    EXPECT_EQ(dispatch_tool("play_media", Json{{"action", "stop"}}, {}), "没找到正在运行的浏览器");
}

} // namespace
} // namespace kelo
