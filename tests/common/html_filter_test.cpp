// The HTML filter: what counts as a page, and the title its notice names.
#include "common/html_filter.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"

namespace kelo {
namespace {

// The {} slot takes the title through fill_slots, and the test compares the whole notice, so a
// change of even one character in its wording has to be made here too.
const std::string k_html_note_pattern =
    "抓到的是网页 HTML/JS 源码,不是可直接回答的可读数据(title:{})。不要原样输出源码。请换策略:用浏览器观察页面/使用站内搜索或公开搜索结果/若需要登录则告诉用户需要登录后再查。";
// Expected when the title element is absent, blank or never closed.
const std::string k_unknown_title = "未知页面";

TEST(LooksLikeHtml, ReplacesPagesAndKeepsOtherText) {
    const std::string three_scripts = "<script>a</script><script>b</script><script>c</script>";
    // Each 题 takes three bytes in UTF-8, so the 90 make 270 bytes. A cut counted in bytes would
    // stop at 80, inside the 27th character, and fail the comparison with take_chars.
    std::string long_title;
    for (int i = 0; i < 90; ++i) long_title += "题";
    struct Case {
        const char* desc;
        std::string text;
        std::optional<std::string> title;  // none: returned unchanged
    } cases[] = {
        {"blank lines, then a doctype in capitals", "\n\n  \t\n<!DOCTYPE html>\n<p>x</p>", k_unknown_title},
        {"JSON text", "{\"html\":\"<b>\",\"ok\":true}", std::nullopt},
        {"plain output", "All 12 tests passed\n", std::nullopt},
        {"a title with blanks around it", "<html><head><TITLE>  我的 页面 \n</Title></head>", "我的 页面"},
        {"head and body without html", "<head></head><body>x</body>", k_unknown_title},
        {"two scripts only", "<script>a</script><script>b</script>", std::nullopt},
        {"three scripts", three_scripts, k_unknown_title},
        {"an html tag further in", "log line\n<html>", k_unknown_title},
        {"an html tag past the first 1200 characters", std::string(1300, 'x') + "<html>", std::nullopt},
        {"an empty title", "<html><title> </title>", k_unknown_title},
        {"a title without its end tag", "<html><title>open", k_unknown_title},
        {"a long title is cut to 80 characters", "<html><title>" + long_title + "</title>", std::string(take_chars(long_title, 80))},
        {"the title is looked for in the whole text", "<html>" + std::string(2000, ' ') + "<title>far</title>", "far"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A title means the notice replaces the text entirely; without one the input must come
        // back byte for byte. The 1300 x's before an html tag therefore return as they are, while
        // a title behind 2000 spaces is still found, since only the tag has to come early.
        const std::string expected = c.title ? fill_slots(k_html_note_pattern, {*c.title}) : c.text;
        EXPECT_EQ(looks_like_html(c.text), expected);
    }
}

} // namespace
} // namespace kelo
