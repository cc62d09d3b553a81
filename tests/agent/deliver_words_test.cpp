/*
 * Checks how a prompt is folded to a compact form and how four word tests read it: deliverable,
 * revision, time-sensitive goal and stale data. One table gives the folded text, the other puts
 * the same prompt to the four tests at once. A word that starts to count for a second test
 * therefore fails the row it appears in, even if the first answer is still right.
 */
#include "agent/deliver_words.h"

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(DeliverWords, CompactTextDropsEveryWhiteSpaceAndLowersAll) {
    struct Case {
        const char* desc;
        std::string_view text;
        std::string_view compact;
    };
    // White space is judged by Unicode, so U+00A0 and U+3000 vanish like a tab, while U+200B stays
    // in the result.
    const Case cases[] = {
        {"blanks only", " \t\n ", ""},
        {"inner blanks, tab, no-break and ideographic space", " 本周 天气\tA\u00a0B\u3000C ", "本周天气abc"},
        {"full Unicode lower-casing", "ÄÖ GitHub Σ", "äögithubσ"},
        {"zero-width space is no white space", "a\u200bb", "a\u200bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(compact_prompt_text(c.text), c.compact);
    }
}

// The flags are independent of one another: "上次的报告数据不对" is a deliverable and a stale complaint
// together.
struct WordCase {
    const char* desc;
    std::string_view prompt;
    bool deliverable;
    bool revision;
    bool time_sensitive;
    bool stale;
};

TEST(DeliverWords, PromptTests) {
    // Words match anywhere in the prompt, with no word boundary, which is why "credit" counts as a
    // revision. "今 日价格" needs the blank dropped before 今日 is found, and 价格 then supplies the data
    // word. 价格 alone has no time word and stays false, while 行情 fills both parts by itself.
    const WordCase cases[] = {
        {"blank prompt matches nothing", "   ", false, false, false, false},
        {"empty prompt", "", false, false, false, false},
        {"a file to send counts: no exclusions", "帮我把这个文件发给他", true, false, false, false},
        {"only a format name", "PPT", true, false, false, false},
        {"only analysis", "分析", true, false, false, false},
        {"credit contains edit", "credit", false, true, false, false},
        {"updated contains update", "Updated", false, true, false, false},
        {"换个风格 is not 换风格", "换个风格", false, false, false, false},
        {"换风格 across a blank", "换 风格", false, true, false, false},
        {"diesel price report today", "帮我做一份今日柴油价格报告", true, false, true, false},
        {"price analysis without a time word", "做一份价格分析", true, false, true, false},
        {"time and data word split by a blank", "本周 天气", false, false, true, false},
        {"今日 split by a blank", "今 日价格", false, false, true, false},
        {"行情 is a time and a data word", "行情", false, false, true, false},
        {"capital GitHub with a time word", "最近 GitHub 项目", false, false, true, false},
        {"weekly report is not time-sensitive", "帮我写个周报", true, false, false, false},
        {"price alone", "价格", false, false, false, false},
        {"stale complaint", "你上次的数据不对", false, false, false, true},
        {"stale complaint across a blank", "过 期了", false, false, false, true},
        {"stale complaint with a report", "上次的报告数据不对", true, false, false, true},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(wants_deliverable(c.prompt), c.deliverable);
        EXPECT_EQ(wants_revision(c.prompt), c.revision);
        EXPECT_EQ(is_time_sensitive_goal(c.prompt), c.time_sensitive);
        EXPECT_EQ(flags_stale_data(c.prompt), c.stale);
    }
}

} // namespace
} // namespace kelo
