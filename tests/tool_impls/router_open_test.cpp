// Checks of the open tools, with a fake xdg-open that records what it was
// given and fake osascript browsers.
#include "tool_impls/router_open.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/system_helpers.h"
#include "common/files.h"
#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using Calls = std::vector<std::vector<std::string>>;

const std::string k_chrome_shows = R"(case "$2" in
  *'process "Google Chrome"'*) echo true ;;
  *'process '*) echo false ;;
  *'application "Google Chrome"'*) echo 'https://example.com/search?q=a&b=c;d' ;;
esac)";

TEST(OpenUrl, HandsTheUrlOverAsOneArgument) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open");
    const std::string marker = fake.folder() + "/pwned";
    const std::string url = "https://example.com/search?q=a&b=c;d=$(touch " + marker + ")";
    // No osascript here (Linux): the state of the browser is not read.
    EXPECT_EQ(run_open_url(Json{{"url", " " + url + " "}}), "已打开 " + url + "(未读到浏览器状态)");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{url}}));
    EXPECT_FALSE(path_exists(marker));
}

TEST(OpenUrl, ReportsWhatTheFrontTabShows) {
    testing::TempHome home;
    struct Case {
        const char* desc;
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"the page asked for", "https://example.com/search?q=a&b=c;d",
         "已打开 https://example.com/search?q=a&b=c;d(已验证浏览器 URL)"},
        {"another page", "https://example.org/", "已打开 https://example.org/(未读到目标 URL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::FakePath fake;
        fake.add_recorder("xdg-open");
        fake.add("osascript", k_chrome_shows);
        EXPECT_EQ(run_open_url(Json{{"url", c.url}}), c.expected);
    }
}

TEST(OpenUrl, RefusesOtherSchemesAndReportsAFailedOpen) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 1");
    for (const char* url : {"HTTPS://example.com/", "Http://example.com/", "example.com", "ftp://example.com/", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(run_open_url(Json{{"url", url}}), "无法打开:不是有效网址");
    }
    EXPECT_TRUE(fake.calls("xdg-open").empty());
    EXPECT_EQ(run_open_url(Json{{"url", "http://example.com/a b"}}), "打不开 http://example.com/a b");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{"http://example.com/a b"}}));
}

TEST(OpenApp, AcceptsOnlyNamesOfTheCharacterRule) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open");
    for (const char* name : {"Visual Studio Code", "微信", "my-app.v2", "企业微信 3.1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_open_app(Json{{"name", name}}), std::string("已打开 ") + name + "(已交给系统打开)");
    }
    EXPECT_EQ(fake.calls("xdg-open").size(), 4u);
    for (const char* name : {"", "  ", "a/b", "a&b", "say \"hi\"", "it's", "x;y", "a_b", "$(id)"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_open_app(Json{{"name", name}}), "无法打开:应用名无效");
    }
    EXPECT_EQ(fake.calls("xdg-open").size(), 4u);
}

TEST(OpenApp, AnAppTheDesktopCannotOpenIsReported) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 2");
    EXPECT_EQ(run_open_app(Json{{"name", "Safari"}}), "打不开 Safari");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{"Safari"}}));
}

TEST(OpenPath, DescribesFirstThenOpens) {
    testing::TempHome home;
    const std::string file = home.write("docs/report (final).txt", "hello");
    {
        testing::FakePath fake;
        fake.add_recorder("xdg-open");
        EXPECT_EQ(run_open_path(Json{{"path", file}}), "打开了 report (final).txt(" + must(describe_path(file)) + ")");
        EXPECT_EQ(fake.calls("xdg-open"), (Calls{{file}}));
    }
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 3");
    EXPECT_EQ(run_open_path(Json{{"path", file}}), "打不开 " + file);
    const std::string missing = home.path() + "/missing.txt";
    EXPECT_EQ(run_open_path(Json{{"path", missing}}), "打不开:" + describe_path(missing).error().text);
    EXPECT_EQ(run_open_path(Json{{"path", "docs/x.txt"}}), "路径无效");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{file}}));
}

} // namespace
} // namespace kelo
