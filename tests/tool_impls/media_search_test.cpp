// Checks of the media search: the id scans of the two sites' pages, the
// curl request (a fake curl on PATH serving a saved page) and the addresses.
#include "tool_impls/media_search.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using Ids = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;

const std::string k_data = std::string(KELO_SOURCE_DIR) + "/tests/tool_impls/data/";

TEST(ScanVideoIds, FindsQualifyingIdsOnceInPageOrder) {
    std::string fifteen;
    // Fifteen different ids, ending in a to o: nine digits and a letter make the ten characters
    // after BV.
    for (char c = 'a'; c < 'a' + 15; ++c) fifteen += "BV123456789" + std::string(1, c) + " ";
    struct Case {
        const char* desc;
        std::string page;
        const char* platform;
        Ids expected;
    };
    // Bilibili ids are BV and ten ASCII letters or digits. In "BVBV1234567890" the scan takes
    // BVBV12345678, then resumes just behind the first BV and finds BV1234567890, so ids may
    // overlap. A YouTube id needs the exact text "videoId":" before it, eleven letters, digits,
    // dashes or underscores, and a closing quote; twelve characters, a blank after the colon or a
    // page that ends too early give nothing.
    const Case cases[] = {
        {"ten letters and digits", "<a href=\"/video/BV1xx411c7mD/\">", "bilibili", {"BV1xx411c7mD"}},
        {"nine and a punctuation mark", "BV123456789!", "bilibili", {}},
        {"Chinese after BV", "BV号晴天晴天晴天晴天晴天", "bilibili", {}},
        {"the page ends too soon", "BV123456789", "bilibili", {}},
        {"repeats count once", "BV1xx411c7mD BV1xx411c7mD BV2yy411c7mE", "bilibili", {"BV1xx411c7mD", "BV2yy411c7mE"}},
        {"the scan goes on right after BV", "BVBV1234567890", "bilibili", {"BVBV12345678", "BV1234567890"}},
        {"any platform but youtube is Bilibili", "BV1xx411c7mD", "", {"BV1xx411c7mD"}},
        {"videoId value", R"({"videoId":"dQw4w9WgXcQ"})", "youtube", {"dQw4w9WgXcQ"}},
        {"dash and underscore", R"("videoId":"a-b_c-d_e-f")", "youtube", {"a-b_c-d_e-f"}},
        {"same id many times", R"("videoId":"dQw4w9WgXcQ","videoId":"dQw4w9WgXcQ","videoId":"dQw4w9WgXcQ")", "youtube",
         {"dQw4w9WgXcQ"}},
        {"eleven not followed by a quote", R"("videoId":"dQw4w9WgXcQx")", "youtube", {}},
        {"blank after the colon", R"("videoId": "dQw4w9WgXcQ")", "youtube", {}},
        {"other character", R"("videoId":"dQw4w9.gXcQ")", "youtube", {}},
        {"page ends after the value", R"("videoId":"dQw4w9WgXcQ)", "youtube", {}},
        {"BV ids are not YouTube's", "BV1xx411c7mD", "youtube", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(scan_video_ids(c.page, c.platform), c.expected);
    }
    const Ids twelve = scan_video_ids(fifteen, "bilibili");
    // The scan stops at twelve ids, so the last is the one ending in l and those ending in m, n
    // and o are dropped. The check must come first, as front() and back() need a filled list.
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve.front(), "BV123456789a");
    EXPECT_EQ(twelve.back(), "BV123456789l");
}

TEST(SearchMedia, AsksTheSearchPageWithCurlAndScansItsOutput) {
    testing::FakePath fake;
    // $3 is the address, the third argument after -s and -G. An address ending in /results gets
    // the saved YouTube page, others the Bilibili one, and the status is 7 either way.
    fake.add_recorder("curl", "case \"$3\" in */results) cat '" + k_data + "youtube_results.html' ;; *) cat '" + k_data +
                                  "bilibili_search.html' ;; esac; exit 7");
    // The exit status is not looked at.
    EXPECT_EQ(search_media("晴天 周杰伦&x", "bilibili"), (Ids{"BV1Yx411c7aA", "BV2Zq4y1H7bB", "BV3Wm4y1K9cC"}));
    EXPECT_EQ(search_media("晴天", "youtube"), (Ids{"bu7nU9Mhpyo", "Z_a-9kQ2xYw"}));
    const std::string agent = "Mozilla/5.0 (Macintosh)";
    // The words go to curl unencoded. With --data-urlencode curl encodes the value itself, so the
    // & in the first search stays part of the keyword and does not begin a new parameter; -G puts
    // it into the address.
    EXPECT_EQ(fake.calls("curl"),
              (Calls{{"-s", "-G", std::string(build::k_bilibili_search_site) + "/all", "--data-urlencode",
                      "keyword=晴天 周杰伦&x", "-A", agent, "--max-time", "15"},
                     {"-s", "-G", std::string(build::k_youtube_site) + "/results", "--data-urlencode",
                      "search_query=晴天", "-A", agent, "--max-time", "15"}}));
}

TEST(SearchMedia, NothingIsFoundWhenCurlCannotStartHangsOrSendsInvalidBytes) {
    {
        // An empty folder as the whole PATH leaves no curl to start. The inner block ends this
        // setting before FakePath is created.
        const std::string empty = testing::make_temp_dir("no-curl");
        testing::ScopedEnv path("PATH", empty);
        EXPECT_EQ(search_media("晴天", "bilibili"), Ids{});
        testing::remove_tree(empty);
    }
    testing::FakePath fake;
    // The id is printed before the hang, yet nothing is expected: output of a run cut off by the
    // 200 ms limit does not count.
    fake.add("curl", "echo BV1xx411c7mD; sleep 10");
    EXPECT_EQ(search_media("晴天", "bilibili", {.curl_time_limit = std::chrono::milliseconds(200)}), Ids{});
    // Invalid bytes are replaced, and the ids around them still count.
    fake.add("curl", "printf 'BV1xx411c7mD \\377\\376 BV\\377123456789 BV2yy411c7mE'");
    // The third BV is followed by a bad byte, whose replacement is neither letter nor digit, so
    // the nine digits behind it make no id.
    EXPECT_EQ(search_media("晴天", "bilibili"), (Ids{"BV1xx411c7mD", "BV2yy411c7mE"}));
}

TEST(MediaUrls, VideoAndSearchPages) {
    const std::string bilibili_search = build::k_bilibili_search_site;
    const std::string youtube = build::k_youtube_site;
    EXPECT_EQ(media_watch_url("BV1xx411c7mD", "bilibili"), std::string(build::k_bilibili_video_site) + "/video/BV1xx411c7mD");
    EXPECT_EQ(media_watch_url("BV1xx411c7mD", ""), std::string(build::k_bilibili_video_site) + "/video/BV1xx411c7mD");
    EXPECT_EQ(media_watch_url("dQw4w9WgXcQ", "youtube"), youtube + "/watch?v=dQw4w9WgXcQ");
    // The address is built here without curl, so the encoding is the code's own: UTF-8 bytes
    // become %XX, with 晴 as %E6%99%B4, and a space becomes %20 and not a plus sign.
    EXPECT_EQ(media_search_url("晴天 周杰伦", "bilibili"),
              bilibili_search + "/all?keyword=%E6%99%B4%E5%A4%A9%20%E5%91%A8%E6%9D%B0%E4%BC%A6");
    // Dash, dot, underscore and tilde stay as they are; +, &, =, / and ? are encoded, since they
    // have a meaning of their own in an address.
    EXPECT_EQ(media_search_url("a-b.c_d~e f+g&h=/?", "youtube"),
              youtube + "/results?search_query=a-b.c_d~e%20f%2Bg%26h%3D%2F%3F");
}

} // namespace
} // namespace kelo
