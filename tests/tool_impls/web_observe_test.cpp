// The web observation tools' own work with a fake python3 first on PATH:
// reading the arguments, the values filled into the programs, refusals that
// start nothing, and the coded result forms. The programs themselves run
// with the real python3 in observe_programs_test.cpp.
#include "tool_impls/web_observe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/calendar_year.h"
#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// For cases where only the reported settings matter: drops the echoed value lines and the output
// that follow the header.
std::string header_of(const std::string& result) { return std::string(first_line(result)); }

// The fake shows the filled value lines of the program it was given, then
// prints what the test put in KELO_TEST_OBSERVE_OUTPUT.
class WebObserveTools : public ::testing::Test {
protected:
    // The program text arrives as the second argument. grep keeps its lines that start with a
    // listed name and " = ", in the program's own order, so the expected texts below must follow
    // that order too. A value that is filled in under any other name does not show up in the
    // answer.
    WebObserveTools() {
        m_fakes.add_recorder("python3",
                             "printf '%s\\n' \"$2\" | grep -E '^(URL|QUERY|MODE|LIMIT|TOPIC|CURRENT_YEAR|THAI_YEAR|"
                             "[A-Z_]*ROOT) = '\nprintf '%s' \"$KELO_TEST_OBSERVE_OUTPUT\"");
    }

    // The old guard must go first. A plain assignment would build the new one and only then
    // destroy the old one, whose cleanup would come after the new value was set.
    void set_output(std::string output) {
        m_output.reset();
        m_output = std::make_unique<testing::ScopedEnv>("KELO_TEST_OBSERVE_OUTPUT", std::move(output));
    }

    // Counts the starts the recorder noted. It means nothing once a test has put a fake without
    // recording in its place, as the failure test does.
    size_t runs() const { return m_fakes.calls("python3").size(); }

    // Each root has its own port, so a root filled into the wrong place shows up in the echoed
    // lines. Nothing connects to them, as the fake only prints.
    const ObserveSites m_sites{.duckduckgo_root = "http://127.0.0.1:1",
                               .bing_root = "http://127.0.0.1:2",
                               .xiaohongshu_root = "http://127.0.0.1:3",
                               .bilibili_api_root = "http://127.0.0.1:4",
                               .bilibili_search_root = "http://127.0.0.1:5",
                               .github_api_root = "http://127.0.0.1:6",
                               .github_web_root = "http://127.0.0.1:7"};
    testing::FakePath m_fakes;
    std::unique_ptr<testing::ScopedEnv> m_output;
};

// Only a non-negative integer counts as a limit, and it is clamped to 1..15: 0 becomes 1 and 20
// becomes 15. Anything else, such as -3, 2.5, 3.0 or "5", falls back to 8. The huge value is
// 2^64-1, which would read as -1 and give 8 if it were taken as signed, so the expected 15 guards
// against that. Without a usable mode, a url selects read and a query alone selects search.
TEST_F(WebObserveTools, BrowserObserveReadsItsArguments) {
    const std::string year = current_year_text();
    const std::string years = "CURRENT_YEAR = \"" + year + "\"\nTHAI_YEAR = \"" + thai_year_from(year) + "\"\n";
    const std::string sites = "DUCKDUCKGO_ROOT = \"http://127.0.0.1:1\"\nBING_ROOT = \"http://127.0.0.1:2\"\n";
    struct Case {
        const char* desc;
        Json args;
        std::string header;
        std::string values;
    };
    const Case cases[] = {
        {"a url alone reads", {{"url", " https://a.test/x "}}, "mode=read;limit=8",
         "URL = \"https://a.test/x\"\nQUERY = \"\"\nMODE = \"read\"\nLIMIT = 8"},
        {"a query alone searches", {{"query", "\u3000金价 "}, {"url", 7}, {"limit", 0}}, "mode=search;limit=1",
         "URL = \"\"\nQUERY = \"金价\"\nMODE = \"search\"\nLIMIT = 1"},
        {"the mode as given, trimmed", {{"url", "http://a.test"}, {"mode", " READ "}, {"limit", 14}},
         "mode=READ;limit=14", "URL = \"http://a.test\"\nQUERY = \"\"\nMODE = \"READ\"\nLIMIT = 14"},
        {"a mode that is no text", {{"query", "q"}, {"mode", 1}, {"limit", 20}}, "mode=search;limit=15",
         "URL = \"\"\nQUERY = \"q\"\nMODE = \"search\"\nLIMIT = 15"},
        {"a negative limit", {{"query", "q"}, {"limit", -3}}, "mode=search;limit=8",
         "URL = \"\"\nQUERY = \"q\"\nMODE = \"search\"\nLIMIT = 8"},
        {"a fractional limit", {{"query", "q"}, {"limit", 2.5}}, "mode=search;limit=8",
         "URL = \"\"\nQUERY = \"q\"\nMODE = \"search\"\nLIMIT = 8"},
        {"a whole number written as a float", {{"query", "q"}, {"limit", 3.0}}, "mode=search;limit=8",
         "URL = \"\"\nQUERY = \"q\"\nMODE = \"search\"\nLIMIT = 8"},
        {"a limit as text", {{"query", "q"}, {"limit", "5"}}, "mode=search;limit=8",
         "URL = \"\"\nQUERY = \"q\"\nMODE = \"search\"\nLIMIT = 8"},
        {"a huge limit", {{"query", "q"}, {"limit", 18446744073709551615ull}}, "mode=search;limit=15",
         "URL = \"\"\nQUERY = \"q\"\nMODE = \"search\"\nLIMIT = 15"},
    };
    set_output("quality: good");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The answer is the header, the program's echoed values, its output and then the verified
        // line, all compared as one text.
        EXPECT_EQ(browser_observe(c.args, m_sites),
                  "browser_observe_result:" + c.header + "\n" + c.values + "\n" + years + sites +
                      "quality: good\nverified.ok=true");
    }
}

TEST_F(WebObserveTools, RefusalsStartNothing) {
    struct Case {
        const char* desc;
        // Default arguments do not apply through a function pointer, so the loop passes the null
        // cancel token itself.
        std::string (*tool)(const Json&, const ObserveSites&, const CancelToken*);
        Json args;
        const char* answer;
    };
    // Some cases carry two notable arguments to pin the order of the checks. The ftp url is
    // refused although a valid query stands beside it, and the unknown platform weibo without a
    // query gets the message about the query.
    const Case cases[] = {
        {"an ftp url", browser_observe, {{"url", "ftp://a.test"}, {"query", "q"}},
         "browser_observe_failed:URL 必须是 http/https"},
        {"the scheme test is case-sensitive", browser_observe, {{"url", "HTTP://a.test"}},
         "browser_observe_failed:URL 必须是 http/https"},
        {"neither url nor query", browser_observe, {{"url", " "}, {"query", "\n"}},
         "browser_observe_failed:query/url 不能为空"},
        {"no arguments at all", browser_observe, Json(), "browser_observe_failed:query/url 不能为空"},
        {"trends without a query", platform_trends, {{"platform", "bilibili"}}, "platform_trends_failed:query 不能为空"},
        {"the query is tested before the platform", platform_trends, {{"platform", "weibo"}},
         "platform_trends_failed:query 不能为空"},
        {"xhs is no platform name", platform_trends, {{"platform", "xhs"}, {"query", "q"}},
         "platform_trends_failed:未知平台"},
        {"nor is 小红书", platform_trends, {{"platform", "小红书"}, {"query", "q"}}, "platform_trends_failed:未知平台"},
        {"github without a query", github_repo_search, {{"query", " "}, {"topic", "code_agent"}},
         "github_repo_search_failed:query 不能为空"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.tool(c.args, m_sites, nullptr), c.answer);
    }
    // Checked once after the loop, this covers all the cases, since the count adds up over the
    // whole test.
    EXPECT_EQ(runs(), 0u);
}

// The platform is trimmed and lowercased before it is matched, and it decides which roots are
// filled in: one for xiaohongshu, two for bilibili. Limits here differ from the other tools: 50
// becomes 20, 0 becomes 1 and the unusable 7.5 becomes 10. The limit and timeframe are seen only
// in the header.
TEST_F(WebObserveTools, PlatformTrendsPicksTheProgramAndReportsItsHeader) {
    set_output("quality: good");
    EXPECT_EQ(platform_trends({{"platform", " XiaoHongShu "}, {"query", " 穿搭 "}, {"limit", 50}}, m_sites),
              "platform_trends_result:platform=xiaohongshu;timeframe=当前;limit=20\n"
              "QUERY = \"穿搭\"\nSITE_ROOT = \"http://127.0.0.1:3\"\nquality: good\nverified.ok=true");
    EXPECT_EQ(platform_trends({{"platform", "bilibili"}, {"query", "q"}, {"timeframe", " 本周 "}, {"limit", 0}}, m_sites),
              "platform_trends_result:platform=bilibili;timeframe=本周;limit=1\n"
              "QUERY = \"q\"\nAPI_ROOT = \"http://127.0.0.1:4\"\nSEARCH_ROOT = \"http://127.0.0.1:5\"\n"
              "quality: good\nverified.ok=true");
    EXPECT_EQ(header_of(platform_trends({{"platform", "bilibili"}, {"query", "q"}, {"limit", 7.5}}, m_sites)),
              "platform_trends_result:platform=bilibili;timeframe=当前;limit=10");
}

// A missing topic becomes "general" and a given one is trimmed. The limit 99 is cut to 15, and a
// missing one becomes 8.
TEST_F(WebObserveTools, GithubRepoSearchReadsItsArguments) {
    set_output("quality: good");
    EXPECT_EQ(github_repo_search({{"query", " deepseek-tui "}, {"limit", 99}}, m_sites),
              "github_repo_search_result:topic=general;limit=15\n"
              "QUERY = \"deepseek-tui\"\nTOPIC = \"general\"\nLIMIT = 15\n"
              "API_ROOT = \"http://127.0.0.1:6\"\nWEB_ROOT = \"http://127.0.0.1:7\"\nquality: good\nverified.ok=true");
    EXPECT_EQ(header_of(github_repo_search({{"query", "q"}, {"topic", " browser_agent "}}, m_sites)),
              "github_repo_search_result:topic=browser_agent;limit=8");
}

TEST_F(WebObserveTools, AFailureAnywhereInTheOutputGivesTheFailedForm) {
    // Takes the place of the recorder, so the output is exactly the case's text with no value
    // lines before it. The script ends with status 0 with or without the stderr line, so the
    // failed form can only come from the text.
    m_fakes.add("python3", "printf '%s' \"$KELO_TEST_OBSERVE_OUTPUT\"; [ -z \"$KELO_TEST_STDERR\" ] || echo err >&2");
    struct Case {
        const char* desc;
        std::string output;
        bool failed;
    };
    // Three texts turn a finished run into a failure, wherever they stand: insufficient quality,
    // the tool's own failed prefix and the stderr marker. Another tool's prefix passes.
    const Case cases[] = {
        {"a good run", "quality: good\n1. x", false},
        {"insufficient quality", "quality: insufficient", true},
        {"the tool's prefix inside an excerpt", "text_excerpt: see github_repo_search_failed here", true},
        {"another tool's prefix is not a failure", "platform_trends_failed:x", false},
        {"the stderr marker", "x (stderr) y", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        set_output(c.output);
        const std::string header = "topic=general;limit=8\n";
        // The failed form keeps the header and the output but leaves out the verified line.
        EXPECT_EQ(github_repo_search({{"query", "q"}}, m_sites),
                  c.failed ? "github_repo_search_failed:" + header + c.output
                           : "github_repo_search_result:" + header + c.output + "\nverified.ok=true");
    }
    set_output("quality: good");
    // Set only after the loop, because real stderr output would turn the good cases above into
    // failures. The runner adds it as a "(stderr)" line, which then counts as the marker.
    testing::ScopedEnv with_stderr("KELO_TEST_STDERR", "1");
    EXPECT_EQ(browser_observe({{"query", "q"}}, m_sites),
              "browser_observe_failed:mode=search;limit=8\nquality: good\n(stderr) err");
}

// The query alone is 143360 bytes, while Linux with 4 KiB pages allows 131072 for a single
// argument. The fake never starts, so no value lines appear. The prefix stands twice because the
// runner's own message already carries it and is put whole under the failed header.
TEST_F(WebObserveTools, TheRunnersTextsComeInTheFailedForm) {
    // Past Linux's argument limit the child cannot start.
    EXPECT_EQ(browser_observe({{"query", std::string(140 * 1024, 'q')}}, m_sites),
              "browser_observe_failed:mode=search;limit=8\nbrowser_observe_failed:python 启动失败:Argument list too long");
}

// Needs no fake python3, so it stays outside the fixture. Null, an empty object, a filled object
// and an array all give the same record, so the arguments have no influence on it.
TEST(BrowserDomObserve, AnswersTheSameRecordForAnyInput) {
    // Compared as text: the keys must stay in alphabetical order and without blanks between them.
    const std::string record =
        "{\"error\":\"Windows 版暂未接入真实浏览器 DOM 观察;请改用 browser_observe 读取公开网页。\","
        "\"schema\":\"kelo.browser_dom.v1\",\"status\":\"browser_dom_failed\",\"verified\":{\"ok\":false}}";
    for (const Json& args : {Json(), Json::object(), Json{{"url", "https://a.test"}}, Json::array({1, "x"})}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(browser_dom_observe(args), record);
    }
}

} // namespace
} // namespace kelo
