// Checks of the open tools, with a fake xdg-open that records what it was
// given and scripted AppleScript browsers.
#include "tool_impls/router_open.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/system_helpers.h"
#include "common/files.h"
#include "common/text.h"
#include "support/fake_path.h"
#include "support/hung_program.h"
#include "support/scripted_applescript.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

const ToolCallContext k_context{};

TEST(OpenUrl, HandsTheUrlOverAsOneArgument) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open");
    const std::string marker = fake.folder() + "/pwned";
    const std::string url = "https://example.com/search?q=a&b=c;d=$(touch " + marker + ")";
    // This edition's AppleScript answers nothing: the state of the browser is not read.
    EXPECT_EQ(run_open_url(Json{{"url", " " + url + " "}}, k_context), "已打开 " + url + "(未读到浏览器状态)");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{url}}));
    EXPECT_FALSE(path_exists(marker));
}

TEST(OpenUrl, ReportsWhatTheFrontTabShows) {
    testing::TempHome home;
    std::vector<testing::ScriptedAppleScript::Rule> rules = testing::running_browsers({"Google Chrome"});
    rules.push_back({"application \"Google Chrome\"", "https://example.com/search?q=a&b=c;d"});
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
        testing::ScriptedAppleScript browsers(rules);
        EXPECT_EQ(run_open_url(Json{{"url", c.url}}, k_context, {.run_script = browsers.runner()}), c.expected);
    }
}

TEST(OpenUrl, RefusesOtherSchemesAndReportsAFailedOpen) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 1");
    for (const char* url : {"HTTPS://example.com/", "Http://example.com/", "example.com", "ftp://example.com/", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(run_open_url(Json{{"url", url}}, k_context), "无法打开:不是有效网址");
    }
    EXPECT_TRUE(fake.calls("xdg-open").empty());
    EXPECT_EQ(run_open_url(Json{{"url", "http://example.com/a b"}}, k_context), "打不开 http://example.com/a b");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{"http://example.com/a b"}}));
}

TEST(OpenApp, AcceptsOnlyNamesOfTheCharacterRule) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open");
    for (const char* name : {"Visual Studio Code", "微信", "my-app.v2", "企业微信 3.1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_open_app(Json{{"name", name}}, k_context), std::string("已打开 ") + name + "(已交给系统打开)");
    }
    EXPECT_EQ(fake.calls("xdg-open").size(), 4u);
    for (const char* name : {"", "  ", "a/b", "a&b", "say \"hi\"", "it's", "x;y", "a_b", "$(id)"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_open_app(Json{{"name", name}}, k_context), "无法打开:应用名无效");
    }
    EXPECT_EQ(fake.calls("xdg-open").size(), 4u);
}

TEST(OpenApp, AnAppTheDesktopCannotOpenIsReported) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 2");
    EXPECT_EQ(run_open_app(Json{{"name", "Safari"}}, k_context), "打不开 Safari");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{"Safari"}}));
}

TEST(OpenPath, DescribesFirstThenOpens) {
    testing::TempHome home;
    const std::string file = home.write("docs/report (final).txt", "hello");
    {
        testing::FakePath fake;
        fake.add_recorder("xdg-open");
        EXPECT_EQ(run_open_path(Json{{"path", file}}, k_context),
                  "打开了 report (final).txt(" + must(describe_path(file)) + ")");
        EXPECT_EQ(fake.calls("xdg-open"), (Calls{{file}}));
    }
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 3");
    EXPECT_EQ(run_open_path(Json{{"path", file}}, k_context), "打不开 " + file);
    const std::string missing = home.path() + "/missing.txt";
    EXPECT_EQ(run_open_path(Json{{"path", missing}}, k_context), "打不开:" + describe_path(missing).error().text);
    EXPECT_EQ(run_open_path(Json{{"path", "docs/x.txt"}}, k_context), "路径无效");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{file}}));
}

TEST(OpenTools, AnOpenerThatNeverEndsIsAFailedOpen) {
    testing::TempHome home;
    const std::string file = home.write("report.txt", "hello");
    struct Case {
        const char* opener;
        std::string (*tool)(const Json&, const ToolCallContext&, const OpenToolOptions&);
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"xdg-open", run_open_path, Json{{"path", file}}, "打不开 " + file},
        {"xdg-open", run_open_url, Json{{"url", "https://example.com/"}}, "打不开 https://example.com/"},
        {"xdg-open", run_open_app, Json{{"name", "Visual Studio Code"}}, "打不开 Visual Studio Code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        testing::FakePath fake;
        const testing::HungProgram hung(fake, c.opener);
        // Nothing answers: a short limit is enough.
        EXPECT_EQ(c.tool(c.args, k_context, {.time_limit = 300ms}), c.answer);
    }
    // The turn's token ends the wait as well, long before the shipped limit.
    CancelToken cancelled;
    cancelled.cancel();
    const ToolCallContext ended{.cancel = &cancelled};
    testing::FakePath fake;
    const testing::HungProgram hung(fake, "xdg-open");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_open_url(Json{{"url", "https://example.com/"}}, ended), "打不开 https://example.com/");
    EXPECT_LT(std::chrono::steady_clock::now() - started, k_open_time_limit - 2s);
}

} // namespace
} // namespace kelo
