/*
 * Runs tables of sample texts through three yes-or-no tests: whether a prompt needs live web data,
 * whether a reply is a refusal, and whether a prompt asks for GitHub research.
 */
#include "agent/prompt_tests.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(PromptTests, LiveWebQuery) {
    struct Case {
        const char* desc;
        std::string prompt;
        bool expected;
    };
    // No single word is enough here. A market or platform word needs a time or question word with
    // it, while an information word such as 政策 needs both. Blanks are removed before matching, so
    // Labor Cost is found as one word.
    const Case cases[] = {
        {"time word with a market word", "今天金价多少", true},
        {"a market word alone", "金价", false},
        {"market and question words", "金价多少", true},
        {"platform with a question word", "小红书上有什么", true},
        {"a platform alone", "小红书", false},
        {"a platform through news, with a time word", "最近有什么新闻", true},
        {"time and information words without a question", "最近的报告", false},
        {"time, information and question words", "最近的政策有哪些", true},
        {"platform in capitals with a time word", "B站 最新", true},
        {"white space removed: labor cost is a market word", "曼谷 Labor Cost 多少", true},
        {"a market word without a question word", "Labor Cost", false},
        {"ideographic space removed too", "金价\u3000多少", true},
        {"plain conversation", "你好", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(is_live_web_query(c.prompt), c.expected);
    }
}

TEST(PromptTests, RefusalReply) {
    struct Case {
        const char* desc;
        std::string reply;
        bool expected;
    };
    const Case cases[] = {
        {"Chinese refusal", "抱歉,我无法获取实时金价。", true},
        {"suggests another way", "建议您可以通过银行 App 查看", true},
        {"English with the ASCII apostrophe, any case", "I can't access the internet", true},
        {"a typographic apostrophe is not the phrase", "I can\u2019t access the internet", false},
        {"cannot access", "Sorry, I CANNOT ACCESS that page", true},
        {"an answer", "今日金价约 520 元/克,来源:上海黄金交易所", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(is_refusal_reply(c.reply), c.expected);
    }
}

TEST(PromptTests, GithubResearch) {
    struct Case {
        const char* desc;
        std::string prompt;
        bool expected;
    };
    // A prompt needs a source word and a research word. GITHUB lacks the second and agent 项目 lacks
    // the first, while 仓库 counts as both and passes alone.
    const Case cases[] = {
        {"github and a greeting only", "github 你好", false},
        {"GitHub in capitals and a research word", "GitHub 上有什么好的项目", true},
        {"git hub with a blank", "去 git hub 找 mcp 插件", true},
        {"仓库 is in both lists", "仓库", true},
        {"open source with a research word", "开源的合同项目", true},
        {"a research word without a source", "帮我找几个 agent 项目", false},
        {"github alone", "GITHUB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(wants_github_research(c.prompt), c.expected);
    }
}

} // namespace
} // namespace kelo
