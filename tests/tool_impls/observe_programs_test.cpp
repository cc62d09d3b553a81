// The embedded observation programs run by the real python3 against a local
// HTTP server standing in for the search engines, the pages, Xiaohongshu,
// Bilibili and GitHub. Proxy variables are unset, so nothing leaves the
// machine.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/calendar_year.h"
#include "support/fake_http_server.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"
#include "tool_impls/web_observe.h"

namespace kelo {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

// Fixed years that a server port may not contain, whatever today's date is. Port 52024, for one,
// contains 2024 and is given up for another.
constexpr std::string_view k_year_words[] = {"2022", "2023", "2024", "2025"};

// Answers 200 with a UTF-8 charset in the header unless the caller passes another content type.
// The GB18030 case relies on that: it passes a bare text/html so that the header gives no hint of
// the encoding.
FakeResponse page(std::string body, std::string content_type = "text/html; charset=utf-8") {
    return FakeResponse{.status = 200, .content_type = std::move(content_type), .body = std::move(body)};
}

// The body is serialized here, so a test that needs an unparsable answer from a JSON address has
// to use page() instead, as the Bilibili fallback test does with "not json".
FakeResponse json_response(const Json& body, int status = 200) {
    return FakeResponse{.status = status, .content_type = "application/json", .body = to_compact(body)};
}

// The body matters as well as the status: read mode and the GitHub search quote it after the code,
// while search mode and the trend sources report the standard reason phrase and leave the body
// out.
FakeResponse error_response(int status, std::string body) {
    return FakeResponse{.status = status, .content_type = "text/plain", .body = std::move(body)};
}

// The value of `key` in the query of a recorded target, percent-decoded.
std::string query_value(const std::string& target, std::string_view key) {
    // Without a question mark there is no query, and the result is empty. A missing key and a key
    // with an empty value give the same result, so a test cannot tell them apart here.
    const size_t question = target.find('?');
    if (question == std::string::npos) return {};
    for (const std::string& pair : split(target.substr(question + 1), '&')) {
        // A pair without an equals sign still matches by its whole text, because substr up to npos
        // takes everything; its value is then empty.
        const size_t equals = pair.find('=');
        if (pair.substr(0, equals) != key) continue;
        std::string decoded;
        const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
        for (size_t index = 0; index < value.size(); ++index) {
            // Form encoding writes a blank as a plus, as in q=gold+archive. A literal plus arrives
            // as %2B and goes through the next branch.
            if (value[index] == '+') {
                decoded += ' ';
            } else if (value[index] == '%' && index + 2 < value.size()) {
                // Each escape gives one byte, so the bytes of a multi-byte UTF-8 character join up
                // again in the result. For %41 this appends A and moves on two, and the loop's own
                // step passes the third character. An escape cut off at the end, such as %4, fails
                // the length test above and is copied as it stands.
                decoded += static_cast<char>(std::stoi(value.substr(index + 1, 2), nullptr, 16));
                index += 2;
            } else {
                decoded += value[index];
            }
        }
        // The first pair with the key wins; later repeats are not looked at.
        return decoded;
    }
    return {};
}

// Fixture that sends every site the programs know to one local server. Since all sites share one
// root, only the path tells them apart: /search, for example, is Bing's page in the search tests
// and GitHub's web page in the fallback test. A test queues its answers first, then calls a tool
// with m_sites, then checks the report and the recorded requests.
class ObservePrograms : public ::testing::Test {
protected:
    ObservePrograms() {
        // Both spellings are covered because Python's urllib accepts proxy variables in either
        // case. The guards sit in a member so that they last as long as the test, not just this
        // constructor.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            m_proxies.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
        // Link scores count year words in URLs: a port holding one would move them.
        m_server = std::make_unique<FakeHttpServer>();
        while (holds_year_word(std::to_string(m_server->port()))) m_server = std::make_unique<FakeHttpServer>();
        // Read only after the loop has settled on a server. A root taken earlier could hold the
        // port of a server that has since been replaced.
        const std::string root = m_server->url();
        // The seven addresses are equal, so their order does not matter here.
        m_sites = {root, root, root, root, root, root, root};
    }

    // Also tests the current year and its Thai counterpart, so the check stays right as the
    // calendar moves past the fixed words. It reads m_year, which is set by its member initializer
    // before the constructor body calls this.
    bool holds_year_word(const std::string& text) const {
        for (std::string_view word : k_year_words)
            if (contains(text, word)) return true;
        return contains(text, m_year) || contains(text, thai_year_from(m_year));
    }

    FakeHttpServer& server() { return *m_server; }
    std::string url(std::string_view path) const { return m_server->url(path); }

    // Compares the path without its query but returns the full target with it, in the order of the
    // recorded requests. An address that was not asked gives an empty list, so a test calling
    // .at(0) on it fails with an exception instead of reading out of bounds.
    std::vector<std::string> targets_of(std::string_view path) const {
        std::vector<std::string> targets;
        for (const testing::RecordedRequest& request : m_server->requests())
            if (request.path == path) targets.push_back(request.target);
        return targets;
    }

    // Read once per test, so the port check, the served pages and the expected reports all use the
    // same year.
    const std::string m_year = current_year_text();
    std::vector<std::unique_ptr<testing::ScopedEnv>> m_proxies;
    std::unique_ptr<FakeHttpServer> m_server;
    ObserveSites m_sites;
};

// A page text of at least `length` characters about `topic`.
std::string long_text(std::string_view topic, size_t length) {
    // Adds whole sentences until the length is reached, so the text usually runs over and ends in
    // a blank. For "one" and 130, each round adds 23 bytes and six rounds give 138. A caller that
    // compares the text with a report has to trim it first.
    std::string text;
    while (text.size() < length) text += std::string(topic) + " figures and notes. ";
    return text;
}

TEST_F(ObservePrograms, ReadModeListsLinksAgainstTheFinalUrl) {
    server().enqueue("GET", "/start", FakeResponse{.status = 302, .content_type = "text/html",
                                                   .headers = {{"Location", "/docs/page.html"}}});
    // Each piece of this page tries one rule. Script, style and noscript words must stay out of
    // the excerpt, with the capital STYLE tag showing that case does not matter. The search-engine
    // link, the one-letter C, the mail address and the second a.html must be missing from the
    // list, and the /url?q= link must be listed by its inner address without the sa part.
    server().enqueue("GET", "/docs/page.html", page(
        "<html><head><title> Gold &amp;\n Prices </title><script>var hidden = 'script words';</script>"
        "<STYLE>.x { color: red }</STYLE></head><body><h1>Daily gold</h1><noscript>enable js</noscript>"
        "<a href=\"a.html\">Relative link</a> <a class='x' href='/b'>Rooted <b>link</b></a>"
        "<a href=\"https://www.bing.com/search?q=x\">Engine link</a><a href=\"c.html\">C</a>"
        "<a href=\"mailto:x@y.test\">Mail link</a><a href=\"a.html\">Same again</a>"
        "<a href=\"/url?q=http://127.0.0.1:9/wrapped&amp;sa=U\">Wrapped link</a><a href=\"/d\">Past the limit</a>"
        "</body></html>"));
    const std::string root = url("");
    // With the rejected links gone, four remain, and the limit of 3 cuts off /d. Rejected and cut
    // links still add their words to the excerpt, because the limit applies to the list and not to
    // the text.
    EXPECT_EQ(browser_observe({{"url", url("/start")}, {"limit", 3}}, m_sites),
              "browser_observe_result:mode=read;limit=3\n"
              "schema: kelo.browser_observe.v1\nmode: read\n"
              "source_url: " + root + "/start\nfinal_url: " + root + "/docs/page.html\n"
              "status_code: 200\ncontent_type: text/html; charset=utf-8\ntitle: Gold & Prices\nquality: good\n"
              "text_excerpt: Gold & Prices Daily gold Relative link Rooted link Engine link C Mail link Same again "
              "Wrapped link Past the limit\n"
              "1. Relative link | url=" + root + "/docs/a.html\n2. Rooted link | url=" + root + "/b\n"
              "3. Wrapped link | url=http://127.0.0.1:9/wrapped\nverified.ok=true");
    // The first request is the one for /start, before the redirect.
    const testing::RecordedRequest first = server().requests().front();
    EXPECT_EQ(first.header("User-Agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/537.36 Chrome/125 Safari/537.36 Kelo/1.0");
    EXPECT_EQ(first.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
    // Identity asks the server not to compress. The programs still have to unpack gzip from a
    // server that ignores this, which the /packed page in the next test covers.
    EXPECT_EQ(first.header("Accept-Encoding"), "identity");
}

// Covers three kinds of answer: a page in a Chinese encoding that nothing declares, a compressed
// page, and an HTTP error.
TEST_F(ObservePrograms, ReadModeDecodesPagesAndReportsThinOnes) {
    // GB18030 without a charset anywhere: 黄金价格.
    server().enqueue("GET", "/gb", page("<title>\xbb\xc6\xbd\xf0\xbc\xdb\xb8\xf1</title><p>short</p>", "text/html"));
    // With a url given, mode "open" reads the page as "read" does, and the query is only echoed.
    // The page has neither enough text nor links, so the report is a failure, yet it keeps the
    // title and excerpt so that the reader can see what was found. No limit was passed, hence the
    // 8.
    EXPECT_EQ(browser_observe({{"url", url("/gb")}, {"query", "金价"}, {"mode", "open"}}, m_sites),
              "browser_observe_failed:mode=open;limit=8\nschema: kelo.browser_observe.v1\nmode: open\nquery: 金价\n"
              "source_url: " + url("/gb") + "\nfinal_url: " + url("/gb") + "\nstatus_code: 200\n"
              "content_type: text/html\ntitle: 黄金价格\nquality: insufficient\ntext_excerpt: 黄金价格 short\n"
              "browser_observe_failed:可读内容或链接不足;可能需要登录、动态渲染或换关键词/URL");

    // The length has to be given because the data contains zero bytes. Built from the pointer
    // alone, the string would end before the fourth byte. Anyone who changes the bytes must change
    // the 79 with them.
    const std::string packed(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\x28\xc9\xcd\xb1\xb3\x29\xc9\x2c\xc9\x49\xb5\x0b\x48\x4c\xce"
        "\x4e\x4d\x51\x28\x48\x4c\x4f\xb5\xd1\x87\x08\xd9\x24\xe5\xa7\x54\xda\xa5\x57\x65\x16\x28\x80\x58\x0a\x25\xa9"
        "\x15\x25\x0a\xa3\x5c\x3c\x5c\x1b\x7d\x70\x90\xd9\xe8\x83\x43\x16\x00\x68\x51\xbc\x52\x60\x01\x00\x00",
        79);
    server().enqueue("GET", "/packed", FakeResponse{.status = 200, .content_type = "text/html",
                                                    .headers = {{"Content-Encoding", "gzip"}},
                                                    .body = packed});
    // No mode is passed: a url alone selects "read".
    const std::string unpacked = browser_observe({{"url", url("/packed")}}, m_sites);
    EXPECT_TRUE(unpacked.starts_with("browser_observe_result:mode=read;limit=8\n")) << unpacked;
    EXPECT_TRUE(contains(unpacked, "\ntitle: Packed page\nquality: good\ntext_excerpt: Packed page gzip body text "))
        << unpacked;

    // On an HTTP error the report shrinks to two lines, without schema, mode or address, and
    // quotes the start of the server's answer after the code.
    server().enqueue("GET", "/gone", error_response(404, "no such page here"));
    EXPECT_EQ(browser_observe({{"url", url("/gone")}}, m_sites),
              "browser_observe_failed:mode=read;limit=8\nbrowser_observe_failed:HTTP404:no such page here");
}

// Takes one search through both engines: unwrapping their links, merging duplicates, scoring,
// sorting and then reading the best pages. The engines list the old page first and the current one
// second, so the expected order can come only from the scores.
TEST_F(ObservePrograms, SearchRanksUnwrappedLinksAndReadsTheBest) {
    const std::string root = url("");
    const std::string encoded_root = replace_all(replace_all(root, ":", "%3A"), "/", "%2F");
    server().enqueue("GET", "/html/", page(
        "<a class=\"result__a\" href=\"//duckduckgo.com/l/?uddg=" + encoded_root + "%2Fr%2Fold&amp;rut=1\">"
        "Gold price 2024 archive</a>"
        "<a href=\"//duckduckgo.com/l/?uddg=" + encoded_root + "%2Fr%2Fnow&amp;rut=2\">Gold price " + m_year +
        " today</a><a href=\"https://duckduckgo.com/about\">About the engine</a>"));
    // Bing repeats /r/now under another title. The report must list the page once, with the title
    // and engine of the first find. The link to Bing's own images page must be dropped, like
    // DuckDuckGo's about link above.
    server().enqueue("GET", "/search", page(
        "<a href=\"/url?q=" + root + "/r/plain&amp;sa=U\">Plain result page</a>"
        "<a href=\"" + root + "/r/now\">The same page again</a><a href=\"https://www.bing.com/images\">Images</a>"));
    // Long enough to be quoted, unlike the text of /r/plain below.
    const std::string now_text = long_text("Gold today " + m_year, 150);
    server().enqueue("GET", "/r/now", page("<p>" + now_text + "</p>"));
    // No answer is queued for /r/old: this query has just its two best results read, and the
    // archive page ranks third.
    server().enqueue("GET", "/r/plain", page("<p>Too short to quote.</p>"));

    // The year decides the order: the current one lifts its result to 121, 2024 pushes the archive
    // down to -27, and the plain page stays at 0 in between. The read count of 2 includes
    // /r/plain, which was fetched but was too short to get an excerpt.
    EXPECT_EQ(browser_observe({{"query", "gold archive"}}, m_sites),
              "browser_observe_result:mode=search;limit=8\nschema: kelo.browser_observe.v1\nmode: search\n"
              "query: gold archive\nsource_engines: duckduckgo,bing\nquality: good\n"
              "1. Gold price " + m_year + " today | engine=duckduckgo | source_kind=market_data | "
              "freshness_hint=current | score=121 | url=" + root + "/r/now\n"
              "2. Plain result page | engine=bing | source_kind=general_web | freshness_hint=unknown | score=0 | url=" +
              root + "/r/plain\n"
              "3. Gold price 2024 archive | engine=duckduckgo | source_kind=market_data | "
              "freshness_hint=stale_or_historical | score=-27 | url=" + root + "/r/old\n"
              "auto_read_count: 2\nread[1]_url: " + root + "/r/now\nread[1]_source_kind: market_data\n"
              "read[1]_freshness: current\nread[1]_excerpt: " + std::string(trim(now_text)) + "\nverified.ok=true");
    // Comparing the whole list also proves that each engine was asked once.
    EXPECT_EQ(targets_of("/html/"), std::vector<std::string>{"/html/?q=gold+archive"});
    EXPECT_EQ(targets_of("/search"), std::vector<std::string>{"/search?q=gold+archive&setlang=zh-CN&mkt=zh-CN"});
}

// One engine's failure must cost only its own results. The query asks for a price, which raises
// the number of pages read from two to four.
TEST_F(ObservePrograms, SearchGoesOnWhenOneEngineFailsAndReadsFourForPrices) {
    const std::string root = url("");
    server().enqueue("GET", "/html/", error_response(500, "down"));
    // The five results score 0 alike, so they keep the order of the page and the reads can be
    // predicted: one to four are fetched, five is listed but not read, and so has no answer
    // queued.
    std::string results;
    for (const char* name : {"one", "two", "three", "four", "five"})
        results += "<a href=\"" + root + "/r/" + name + "\">Result " + name + "</a>";
    server().enqueue("GET", "/search", page(results));
    server().enqueue("GET", "/r/one", page(long_text("one", 130)));
    server().enqueue("GET", "/r/two", error_response(404, "gone"));
    server().enqueue("GET", "/r/three", page("short"));
    server().enqueue("GET", "/r/four", page(long_text("four", 130)));

    const std::string result = browser_observe({{"query", "今日黄金价格"}}, m_sites);
    EXPECT_TRUE(result.starts_with("browser_observe_result:mode=search;limit=8\n")) << result;
    // Read numbers follow the position in the list, not the number of successes. Page two answers
    // 404 and leaves a skip line, page three is too short and leaves nothing, so read[4] follows
    // read[2] directly.
    for (const std::string& line : std::vector<std::string>{
             "\nsearch_errors: duckduckgo:HTTPError:HTTP Error 500: Internal Server Error\n",
          "\n5. Result five | engine=bing | source_kind=general_web | freshness_hint=unknown | score=0 | url=" + root +
              "/r/five\n",
          "\nauto_read_count: 4\nread[1]_url: " + root + "/r/one\n", "\nread[2]_skip:HTTPError\nread[4]_url: " + root +
              "/r/four\n"}) {
        EXPECT_TRUE(contains(result, line)) << line << "\nin:\n" << result;
    }
    EXPECT_FALSE(contains(result, "read[3]"));
}

// Sends a query full of characters that have a meaning in Python source and expects it back
// unchanged, which holds only if it reaches the program as data.
TEST_F(ObservePrograms, AQueryIsPrintedAsItIsAndRunsNothing) {
    testing::TempFolder folder("observe-query");
    const std::string marker = folder.at("ran");
    // Both quote kinds, the backslash and the line break would each disturb a Python string
    // literal. If the query were pasted into the program text, the triple quotes could end the
    // literal and the open call would create the marker file.
    const std::string query = "a\"b\\c'''d\nline two 😀 \"\"\"); open('" + marker + "', 'w') #";
    server().enqueue("GET", "/html/", error_response(503, "busy"));
    server().enqueue("GET", "/search", page("<a href=\"" + url("/r/1") + "\">Only one result</a>"));
    server().enqueue("GET", "/r/1", page("short"));
    // The url is ignored: the mode is no mode the program knows, so it searches.
    const std::string result = browser_observe({{"query", query}, {"url", url("/x")}, {"mode", "READ"}}, m_sites);
    // The first line repeats the mode as given, while the mode line names what was done.
    // DuckDuckGo stays among the source engines although it answered 503: the line lists the
    // engines asked, not those that answered. The query's line break is printed raw, so the report
    // gains a line there.
    EXPECT_TRUE(result.starts_with("browser_observe_failed:mode=READ;limit=8\nschema: kelo.browser_observe.v1\n"
                                   "mode: search\nquery: " + query + "\nsource_engines: duckduckgo,bing\n"
                                   "quality: insufficient\n")) << result;
    EXPECT_TRUE(result.ends_with("\nbrowser_observe_failed:搜索候选不足;需要换关键词、改用 browser_dom_observe 或登录网页继续核验"))
        << result;
    // The file's absence shows that the code inside the query was not run.
    EXPECT_FALSE(path_exists(marker));
}

// The page is flattened to text, and each heat figure closes the words that came before it.
// Figures are compared by value, with 万 standing for ten thousand, so 3.5万 (35000) comes before
// 1.2万 (12000) and 8000.
TEST_F(ObservePrograms, XiaohongshuTakesTheWordsBeforeEachHeatFigure) {
    // The figure sits in another element than its words, so tags must not separate the two. The
    // leading 推荐 is expected to be gone from the topic.
    std::string entries = "<div>推荐 连衣裙 穿搭 合集</div><span>1.2万</span>";
    const char* topics[] = {"夏日 防晒 攻略 分享 清单 必看", "周末 露营 装备 推荐 清单 合集", "通勤 妆容 教程 新手 友好 版本",
                            "租房 改造 好物 平价 实用 清单", "健身 减脂 餐单 一周 不重样 计划", "城市 漫步 路线 周末 出行 指南",
                            "秋冬 外套 搭配 显瘦 技巧 合集"};
    // Paired with the topics by index, so both arrays need the same length. The values are out of
    // order on purpose: sorted, they run 3.5万, 2万, 8000, 7777, 4000, 950, 120, with the 1.2万 entry
    // third.
    const char* heats[] = {"8000", "3.5万", "950", "2万", "120", "4000", "7777"};
    for (size_t index = 0; index < std::size(topics); ++index)
        entries += std::string("<p>") + topics[index] + " " + heats[index] + "</p>";
    // A count with a plus is no heat figure; a footer is noise.
    entries += "<p>热门 话题 挑战 活动 本周 精选 10万+</p><footer>关于我们 联系 方式 客服 热线 号码 400</footer>";
    // The 99万 in the script would top the list if scripts were read, and the navigation words
    // stand right before the first entry, where they would run into its topic.
    server().enqueue("GET", "/explore", page(
        "<html><script>var big = '99万';</script><nav>首页 推荐 穿搭 美食 彩妆 影视 职场 情感 家居 游戏 旅行 健身 视频</nav>" +
        entries + "</html>"));
    // The second page fails, yet the eight topics of the first are enough for a good result. The
    // failure then shows up in the errors line only.
    server().enqueue("GET", "/search_result", error_response(404, "gone"));

    const std::string explore = url("/explore");
    EXPECT_EQ(platform_trends({{"platform", "xiaohongshu"}, {"query", "穿搭"}}, m_sites),
              "platform_trends_result:platform=xiaohongshu;timeframe=当前;limit=10\nquery: 穿搭\n"
              "source: xiaohongshu public desktop pages; metric: page visible heat/count, not official weekly ranking\n"
              "quality: good\nerrors: xhs_search_hot:HTTPError:HTTP Error 404: Not Found\n"
              "1. 周末 露营 装备 推荐 清单 合集 | heat=3.5万 | source=xhs_explore | url=" + explore + "\n"
              "2. 租房 改造 好物 平价 实用 清单 | heat=2万 | source=xhs_explore | url=" + explore + "\n"
              "3. 连衣裙 穿搭 合集 | heat=1.2万 | source=xhs_explore | url=" + explore + "\n"
              "4. 夏日 防晒 攻略 分享 清单 必看 | heat=8000 | source=xhs_explore | url=" + explore + "\n"
              "5. 秋冬 外套 搭配 显瘦 技巧 合集 | heat=7777 | source=xhs_explore | url=" + explore + "\n"
              "6. 城市 漫步 路线 周末 出行 指南 | heat=4000 | source=xhs_explore | url=" + explore + "\n"
              "7. 通勤 妆容 教程 新手 友好 版本 | heat=950 | source=xhs_explore | url=" + explore + "\n"
              "8. 健身 减脂 餐单 一周 不重样 计划 | heat=120 | source=xhs_explore | url=" + explore + "\n"
              "verified.ok=true");
    // The search page is asked for the fixed words 热门话题, not for the caller's query 穿搭.
    EXPECT_EQ(query_value(targets_of("/search_result").at(0), "keyword"), "热门话题");
}

// Both pages answer, so there is no errors line. One topic is too few: it is still listed, but the
// report is marked as failed and ends by asking for another way to look.
TEST_F(ObservePrograms, XiaohongshuWithTooFewCandidatesAsksForFallback) {
    server().enqueue("GET", "/explore", page("<p>推荐 连衣裙 穿搭 合集 1.2万</p>"));
    server().enqueue("GET", "/search_result", page("<p>nothing here</p>"));
    const std::string explore = url("/explore");
    EXPECT_EQ(platform_trends({{"platform", "xiaohongshu"}, {"query", "q"}}, m_sites),
              "platform_trends_failed:platform=xiaohongshu;timeframe=当前;limit=10\nquery: q\n"
              "source: xiaohongshu public desktop pages; metric: page visible heat/count, not official weekly ranking\n"
              "quality: insufficient\n1. 连衣裙 穿搭 合集 | heat=1.2万 | source=xhs_explore | url=" + explore + "\n"
              "fallback_needed:公开网页版候选不足;需要登录小红书或打开页面继续核验");
}

// The two Bilibili sources use different field names for the same data, so the caller passes the
// keys. Heat rises with the index (词1 has 100, 词8 has 800), which lets the tests see whether the
// order is that of the source or of the heat.
Json bilibili_items(std::string_view name_key, std::string_view heat_key, size_t count) {
    Json items = Json::array();
    for (size_t index = 1; index <= count; ++index)
        items.push_back({{std::string(name_key), "词" + std::to_string(index)}, {std::string(heat_key), 100 * index}});
    return items;
}

// An answer that parses ends the search for sources, even if it holds no entries. The entries keep
// the source's order: 词1 with heat 100 comes first, unlike the Xiaohongshu list, which is sorted
// by heat.
TEST_F(ObservePrograms, BilibiliStopsAtTheFirstSourceThatParses) {
    // The reported address includes the query string, while the answer is queued under the bare
    // path.
    const std::string square = url("/x/web-interface/search/square?limit=20");
    const std::string hotword = url("/main/hotword");
    std::string expected_square;
    for (size_t index = 1; index <= 8; ++index)
        expected_square += std::to_string(index) + ". 词" + std::to_string(index) + " | heat=" +
                           std::to_string(100 * index) + " | source=bilibili_search_square | url=" + square + "\n";
    server().enqueue("GET", "/x/web-interface/search/square",
                     json_response({{"data", {{"trending", {{"list", bilibili_items("show_name", "heat_score", 8)}}}}}}));
    EXPECT_EQ(platform_trends({{"platform", "bilibili"}, {"query", "q"}}, m_sites),
              "platform_trends_result:platform=bilibili;timeframe=当前;limit=10\nquery: q\n"
              "source: bilibili_search_square\nquality: good\n" + expected_square + "verified.ok=true");
    EXPECT_EQ(server().requests().back().header("Referer"), "https://www.bilibili.com/");

    // Parsed but empty: that answer stands, the hot words are not asked.
    server().enqueue("GET", "/x/web-interface/search/square", json_response({{"data", {{"trending", nullptr}}}}));
    // The source line still names the search square because it did answer; without entries the
    // quality is insufficient, and no source error is printed.
    EXPECT_EQ(platform_trends({{"platform", "bilibili"}, {"query", "q"}}, m_sites),
              "platform_trends_failed:platform=bilibili;timeframe=当前;limit=10\nquery: q\n"
              "source: bilibili_search_square\nquality: insufficient");
}

// Two ways for the first source to fail: a 200 answer that is not JSON, and an HTTP error. Both
// must lead on to the hot words.
TEST_F(ObservePrograms, BilibiliFallsBackAndFailsWhenNoSourceAnswers) {
    const std::string hotword = url("/main/hotword");
    server().enqueue("GET", "/x/web-interface/search/square", page("not json"));
    server().enqueue("GET", "/main/hotword", json_response({{"list", bilibili_items("keyword", "score", 9)}}));
    const std::string fallback = platform_trends({{"platform", "bilibili"}, {"query", "q"}}, m_sites);
    // The failed source is reported ahead of the source that was used, with Python's own error
    // text. That text is part of the expected report, so a change in its wording would fail this
    // test.
    EXPECT_TRUE(fallback.starts_with(
        "platform_trends_result:platform=bilibili;timeframe=当前;limit=10\nquery: q\n"
        "platform_source_error:bilibili_search_square:JSONDecodeError:Expecting value: line 1 column 1 (char 0)\n"
        "source: bilibili_hotword\nquality: good\n1. 词1 | heat=100 | source=bilibili_hotword | url=" + hotword + "\n"))
        << fallback;
    EXPECT_TRUE(fallback.ends_with("\n9. 词9 | heat=900 | source=bilibili_hotword | url=" + hotword + "\nverified.ok=true"));

    server().enqueue("GET", "/x/web-interface/search/square", error_response(412, "blocked"));
    server().enqueue("GET", "/main/hotword", error_response(500, "down"));
    // With both sources failed there is no source line at all, just one error line for each in the
    // order they were asked.
    EXPECT_EQ(platform_trends({{"platform", "bilibili"}, {"query", "q"}}, m_sites),
              "platform_trends_failed:platform=bilibili;timeframe=当前;limit=10\nquery: q\n"
              "platform_source_error:bilibili_search_square:HTTPError:HTTP Error 412: Precondition Failed\n"
              "platform_source_error:bilibili_hotword:HTTPError:HTTP Error 500: Internal Server Error\n"
              "quality: insufficient");
}

// The name is used twice, in the field and in the address, so it is copied, while the description
// and topics are moved. The default topics contain both words of the deepseek-tui query; a test
// that needs a poor match passes its own.
Json repository(std::string full_name, std::string description, int stars, Json topics = Json::array({"tui", "deepseek"})) {
    return {{"full_name", full_name},
            {"html_url", "https://github.test/" + full_name},
            {"stargazers_count", stars},
            {"language", "Rust"},
            {"updated_at", "2026-03-01T10:00:00Z"},
            {"description", std::move(description)},
            {"topics", std::move(topics)}};
}

// A hyphenated query is sent in six spellings, from the exact words to looser ones. The chat
// repository has far more stars but lacks "tui", so it must not take the single place in the list.
TEST_F(ObservePrograms, GithubWidensTheQueryInOrderAndKeepsRelevantItems) {
    const Json items = Json::array({repository("someone/deepseek-chat", "A web chat", 90000, Json::array({"chat"})),
                                    repository("Hmbown/deepseek-tui", "Terminal UI\nfor DeepSeek", 1200),
                                    Json{{"full_name", ""}}});
    // The same answer is queued for all six searches. The program sends every spelling even though
    // the first one already brings a fitting repository.
    server().enqueue("GET", "/search/repositories", json_response({{"items", items}}), 6);
    // A limit of 0 is raised to 1. The report also puts the description's line break on one line
    // and cuts the update time to its date.
    EXPECT_EQ(github_repo_search({{"query", "deepseek-tui"}, {"limit", 0}}, m_sites),
              "github_repo_search_result:topic=general;limit=1\nquery: deepseek-tui\ntopic: general\n"
              "source: GitHub Search API with GitHub web-search fallback; ranked by query relevance + stars\n"
              "relevance_terms: deepseek,tui\nquality: good\n"
              "1. Hmbown/deepseek-tui | stars=1200 | lang=Rust | updated=2026-03-01 | fit=general_agent | "
              "url=https://github.test/Hmbown/deepseek-tui | desc=Terminal UI for DeepSeek | topics=tui,deepseek\n"
              "verified.ok=true");
    // Collects the queries in the order sent, as that order is part of what is tested. Each search
    // asks for 8 repositories although the limit is 1, leaving candidates to choose from.
    std::vector<std::string> searches;
    for (const std::string& target : targets_of("/search/repositories")) {
        searches.push_back(query_value(target, "q"));
        EXPECT_EQ(query_value(target, "per_page"), "8");
    }
    EXPECT_EQ(searches, (std::vector<std::string>{"deepseek-tui", "deepseek tui", "\"deepseek-tui\"", "DeepSeek TUI",
                                                  "DeepSeek terminal UI", "deepseek tui in:name,description"}));
    EXPECT_EQ(server().requests().front().header("Accept"), "application/vnd.github+json");
}

// "Alpha beta repo" leaves the terms alpha and beta; "repo" is dropped. Each repository matches
// one of the two, which is not enough, so both are rejected and merely named.
TEST_F(ObservePrograms, GithubNamesWhatItObservedWhenNothingIsRelevant) {
    server().enqueue("GET", "/search/repositories",
                     json_response({{"items", Json::array({repository("a/alpha-only", "alpha", 5),
                                                           repository("b/beta-only", "beta", 9)})}}),
                     2);
    // The names come with the more starred one first, 9 before 5. Each appears once although both
    // searches returned it.
    EXPECT_EQ(github_repo_search({{"query", "Alpha beta repo"}}, m_sites),
              "github_repo_search_failed:topic=general;limit=8\nquery: Alpha beta repo\ntopic: general\n"
              "source: GitHub Search API with GitHub web-search fallback; ranked by query relevance + stars\n"
              "relevance_terms: alpha,beta\nquality: insufficient\nobserved_candidates: b/beta-only; a/alpha-only\n"
              "github_repo_search_failed:相关结果不足;已丢弃不匹配查询词的候选,需要换 exact 关键词或打开网页继续观察");
    EXPECT_EQ(targets_of("/search/repositories").size(), 2u);
}

// When the API refuses a search, GitHub's web page is read in its place. The topic adds two
// searches to the plain query, so three API refusals and three web pages are queued.
TEST_F(ObservePrograms, GithubFallsBackOnTheWebPageWhenRateLimited) {
    server().enqueue("GET", "/search/repositories", error_response(403, "API rate limit exceeded"), 3);
    // Repository names are taken from quoted addresses ending in /star or /unstar, with either
    // kind of quote. The form's /search/repositories/star is a path of the site and no repository,
    // and /not/quoted/star/more goes on after star, so both must be left out. The last link shows
    // that dots, underscores and hyphens belong to a name.
    server().enqueue("GET", "/search", page(
        "<a href=\"/microsoft/playwright/star\">x</a><form action=\"/search/repositories/star\"></form>"
        "<button data-url='/browser-use/browser-use/unstar'></button><a href=\"/microsoft/playwright/star\"></a>"
        "<a href=\"/not/quoted/star/more\"></a><a href=\"/a.b/c_d-e/star\"></a>"), 3);
    const std::string web = url("");
    const std::string description = "GitHub web search result (API rate limited or unavailable)";
    const std::string result = github_repo_search({{"query", "playwright"}, {"topic", "browser_agent"}}, m_sites);
    // Web results are not held to the relevance terms: two of the three do not contain
    // "playwright" and are still listed, in page order. Repeats within a page and across the three
    // pages are merged. The web page supplies names alone, so stars read "unknown", and language
    // and date stay empty.
    EXPECT_EQ(result,
              "github_repo_search_result:topic=browser_agent;limit=8\nquery: playwright\ntopic: browser_agent\n"
              "source: GitHub Search API with GitHub web-search fallback; ranked by query relevance + stars\n"
              "relevance_terms: playwright\nquality: good\n"
              "errors: playwright:HTTP403:API rate limit exceeded; browser agent playwright:HTTP403:API rate limit "
              "exceeded; web automation agent LLM:HTTP403:API rate limit exceeded\n"
              "1. microsoft/playwright | stars=unknown | lang= | updated= | fit=browser_agent | url=" + web +
              "/microsoft/playwright | desc=" + description + " | topics=web-fallback\n"
              "2. browser-use/browser-use | stars=unknown | lang= | updated= | fit=browser_agent | url=" + web +
              "/browser-use/browser-use | desc=" + description + " | topics=web-fallback\n"
              "3. a.b/c_d-e | stars=unknown | lang= | updated= | fit=general_agent | url=" + web + "/a.b/c_d-e | desc=" +
              description + " | topics=web-fallback\nverified.ok=true");
    EXPECT_EQ(query_value(targets_of("/search").at(0), "type"), "repositories");
    // The last request is a web page, which is asked for with a browser-like name.
    EXPECT_EQ(server().requests().back().header("User-Agent"), "Mozilla/5.0 Kelo/1.0");
}

} // namespace
} // namespace kelo
