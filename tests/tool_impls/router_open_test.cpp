// Checks of the open tools, with a fake xdg-open and gtk-launch that record
// what they were given, scripted AppleScript browsers and a private tree of
// desktop entries.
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
#include "support/xdg_data_tree.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

// Carries no cancel token, so calls made with it end by the opener's exit or by the time limit.
const ToolCallContext k_context{};

// The URL holds characters a shell would act on: an ampersand, a semicolon and a command
// substitution. Passing it straight to the program as a single argument keeps them plain text.
TEST(OpenUrl, HandsTheUrlOverAsOneArgument) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open");
    // This file would appear if a shell ever expanded the touch command inside the URL.
    const std::string marker = fake.folder() + "/pwned";
    const std::string url = "https://example.com/search?q=a&b=c;d=$(touch " + marker + ")";
    // This edition's AppleScript answers nothing: the state of the browser is not read.
    EXPECT_EQ(run_open_url(Json{{"url", " " + url + " "}}, k_context), "已打开 " + url + "(未读到浏览器状态)");
    // One recorded call with one argument, and without the blanks that surrounded the URL in the
    // arguments.
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{url}}));
    EXPECT_FALSE(path_exists(marker));
}

// An opener that exits well says nothing about the page, so the answer depends on the front tab:
// the same URL counts as verified, a different one is reported as opened but not seen.
TEST(OpenUrl, ReportsWhatTheFrontTabShows) {
    testing::TempHome home;
    std::vector<testing::ScriptedAppleScript::Rule> rules = testing::running_browsers({"Google Chrome"});
    // Gives the scripted browser a fixed front-tab URL, whatever URL is opened. That is what makes
    // the second case a mismatch.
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
        // The scripted runner takes the place of the real one through the options, so no browser
        // is needed.
        EXPECT_EQ(run_open_url(Json{{"url", c.url}}, k_context, {.run_script = browsers.runner()}), c.expected);
    }
}

TEST(OpenUrl, RefusesOtherSchemesAndReportsAFailedOpen) {
    testing::TempHome home;
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 1");
    // The scheme check respects case: HTTPS and Http are refused like ftp, a bare host name and an
    // empty text.
    for (const char* url : {"HTTPS://example.com/", "Http://example.com/", "example.com", "ftp://example.com/", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(run_open_url(Json{{"url", url}}, k_context), "无法打开:不是有效网址");
    }
    // Shows that the refusals came from the check itself and not from the opener, which would have
    // failed too.
    EXPECT_TRUE(fake.calls("xdg-open").empty());
    // A blank inside the URL is no reason for refusal. It reaches the opener within the one
    // argument, and the answer comes from the exit status 1.
    EXPECT_EQ(run_open_url(Json{{"url", "http://example.com/a b"}}, k_context), "打不开 http://example.com/a b");
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{"http://example.com/a b"}}));
}

// Installed applications: a few desktop entries and a recording gtk-launch.
class OpenApp : public ::testing::Test {
protected:
    // The entries are spread over the user's and the system's data folders, so a search of one
    // alone would miss some. Their ids differ from the shown names, which proves that the launcher
    // receives the file name of the entry. The WeChat entry also has a Chinese name, and Tracker
    // is marked NoDisplay.
    OpenApp() {
        m_tree.add_entry(m_tree.home_data(), "code.desktop", testing::application_entry("Visual Studio Code"));
        m_tree.add_entry(m_tree.system_data(), "com.tencent.wechat.desktop",
                         testing::application_entry("WeChat", "Name[zh_CN]=微信\n"));
        m_tree.add_entry(m_tree.system_data(), "my-app.v2.desktop", testing::application_entry("my-app.v2"));
        m_tree.add_entry(m_tree.system_data(), "wecom.desktop", testing::application_entry("企业微信 3.1"));
        m_tree.add_entry(m_tree.system_data(), "tracker.desktop", testing::application_entry("Tracker", "NoDisplay=true\n"));
    }

    // Members are built in this order and destroyed in reverse, so the temporary HOME is in place
    // before the entry tree and the fake programs and outlives both.
    testing::TempHome m_home;
    testing::XdgDataTree m_tree;
    testing::FakePath m_fake;
};

TEST_F(OpenApp, StartsTheEntryOfTheNamedApplication) {
    m_fake.add_recorder("gtk-launch");
    struct Case {
        const char* name;
        const char* id;
    };
    // A name is trimmed and compared without case, so " wechat " finds WeChat, and the localised
    // name finds the same entry. Dots, hyphens and digits are accepted in a name.
    const Case cases[] = {
        {"Visual Studio Code", "code.desktop"},
        {"微信", "com.tencent.wechat.desktop"},
        {" wechat ", "com.tencent.wechat.desktop"},
        {"my-app.v2", "my-app.v2.desktop"},
        {"企业微信 3.1", "wecom.desktop"},
    };
    Calls expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer repeats the name as asked for, trimmed, and not the spelling in the entry: "
        // wechat " is answered as wechat.
        EXPECT_EQ(run_open_app(Json{{"name", c.name}}, k_context),
                  "已打开 " + std::string(trim(c.name)) + "(已交给系统打开)");
        expected.push_back({c.id});
    }
    // The recorder lives through the whole loop, so its calls add up. Comparing them once at the
    // end checks the order and that each name started exactly one entry.
    EXPECT_EQ(m_fake.calls("gtk-launch"), expected);
}

TEST_F(OpenApp, WhatNoEntryNamesIsNotStarted) {
    m_fake.add_recorder("gtk-launch");
    // A program of that name on PATH is a command, not an application.
    const std::string marker = m_fake.folder() + "/started";
    m_fake.add("notes", "touch '" + marker + "'");
    // Three ways to miss: no entry has the name, the entry is marked NoDisplay, or the text is
    // just the first word of a longer name.
    for (const char* name : {"notes", "Tracker", "Visual"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_open_app(Json{{"name", name}}, k_context), std::string("打不开 ") + name);
    }
    // These names get a different answer from an application that was not found. An underscore is
    // refused along with quotes, slashes and shell characters, and a blank name is invalid too.
    for (const char* name : {"", "  ", "a/b", "a&b", "say \"hi\"", "it's", "x;y", "a_b", "$(id)"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_open_app(Json{{"name", name}}, k_context), "无法打开:应用名无效");
    }
    EXPECT_TRUE(m_fake.calls("gtk-launch").empty());
    EXPECT_FALSE(path_exists(marker));
}

// The launcher's own error output does not reach the answer, which names the application and
// nothing more.
TEST_F(OpenApp, ALauncherThatFailsIsReported) {
    m_fake.add_recorder("gtk-launch", "echo 'gtk-launch: no such application' >&2\nexit 1");
    EXPECT_EQ(run_open_app(Json{{"name", "Visual Studio Code"}}, k_context), "打不开 Visual Studio Code");
    EXPECT_EQ(m_fake.calls("gtk-launch"), (Calls{{"code.desktop"}}));
    // With an empty folder as the whole PATH there is no gtk-launch to start. The answer is the
    // same as for a launcher that ran and failed.
    const std::string empty = testing::make_temp_dir("no-gtk-launch");
    testing::ScopedEnv path("PATH", empty);
    EXPECT_EQ(run_open_app(Json{{"name", "Visual Studio Code"}}, k_context), "打不开 Visual Studio Code");
    testing::remove_tree(empty);
}

TEST(OpenPath, DescribesFirstThenOpens) {
    testing::TempHome home;
    const std::string file = home.write("docs/report (final).txt", "hello");
    {
        // The inner block ends this fake before the failing one below is set up, so their calls
        // are counted apart.
        testing::FakePath fake;
        fake.add_recorder("xdg-open");
        // Success shows the file name and the description. The blank and the brackets in the name
        // must not split the path, which the opener receives whole.
        EXPECT_EQ(run_open_path(Json{{"path", file}}, k_context),
                  "打开了 report (final).txt(" + must(describe_path(file)) + ")");
        EXPECT_EQ(fake.calls("xdg-open"), (Calls{{file}}));
    }
    testing::FakePath fake;
    fake.add_recorder("xdg-open", "exit 3");
    EXPECT_EQ(run_open_path(Json{{"path", file}}, k_context), "打不开 " + file);
    const std::string missing = home.path() + "/missing.txt";
    // The description comes first, so a missing file is answered with its error and the opener is
    // not started.
    EXPECT_EQ(run_open_path(Json{{"path", missing}}, k_context), "打不开:" + describe_path(missing).error().text);
    EXPECT_EQ(run_open_path(Json{{"path", "docs/x.txt"}}, k_context), "路径无效");
    // Of the three calls above, just the one for the existing file reached this opener. The
    // missing and the relative path add nothing.
    EXPECT_EQ(fake.calls("xdg-open"), (Calls{{file}}));
}

TEST(OpenTools, AnOpenerThatNeverEndsIsAFailedOpen) {
    testing::TempHome home;
    testing::XdgDataTree tree;
    tree.add_entry(tree.home_data(), "code.desktop", testing::application_entry("Visual Studio Code"));
    const std::string file = home.write("report.txt", "hello");
    struct Case {
        const char* opener;
        // The three tools share one signature, which lets a single table drive them with the same
        // context and options.
        std::string (*tool)(const Json&, const ToolCallContext&, const OpenToolOptions&);
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"xdg-open", run_open_path, Json{{"path", file}}, "打不开 " + file},
        {"xdg-open", run_open_url, Json{{"url", "https://example.com/"}}, "打不开 https://example.com/"},
        {"gtk-launch", run_open_app, Json{{"name", "Visual Studio Code"}}, "打不开 Visual Studio Code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        testing::FakePath fake;
        // Puts a program that does not finish under the opener's name, so the wait must be ended
        // from outside.
        const testing::HungProgram hung(fake, c.opener);
        // Nothing answers: a short limit is enough.
        EXPECT_EQ(c.tool(c.args, k_context, {.time_limit = 300ms}), c.answer);
    }
    // The turn's token ends the wait as well, long before the shipped limit.
    CancelToken cancelled;
    cancelled.cancel();
    // The token is already cancelled when the call begins, and no time limit is given, so the
    // default one applies.
    const ToolCallContext ended{.cancel = &cancelled};
    testing::FakePath fake;
    const testing::HungProgram hung(fake, "xdg-open");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_open_url(Json{{"url", "https://example.com/"}}, ended), "打不开 https://example.com/");
    // Returning at least two seconds before the default limit shows that the token ended the wait.
    // Timing out would give the same answer text, so the clock is the evidence.
    EXPECT_LT(std::chrono::steady_clock::now() - started, k_open_time_limit - 2s);
}

} // namespace
} // namespace kelo
