/*
 * Checks how a prompt becomes a web search query: which platforms it names, which time word stands
 * for it and which suffixes are added for its topics. The rules work on a lower-cased prompt,
 * while the query keeps the user's own spelling in front. The year is passed in, so the expected
 * queries stay fixed.
 */
#include "agent/live_web_query.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(LiveWebQuery, PlatformMentionsLowerCaseThePrompt) {
    struct Case {
        std::string_view prompt;
        bool xiaohongshu;
        bool bilibili;
    };
    const Case cases[] = {
        {"B站最近热门", false, true},
        {"XHS 上最近在聊什么", true, false},
        {"小红书和哔哩哔哩", true, true},
        {"BiliBili 排行", false, true},
        {"微博热搜", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(mentions_xiaohongshu(c.prompt), c.xiaohongshu);
        EXPECT_EQ(mentions_bilibili(c.prompt), c.bilibili);
    }
}

TEST(LiveWebQuery, TimeframeTakesTheFirstRuleThatMatches) {
    // Rule order decides, not position in the prompt: "这周今年" names the week first and still gives
    // 今年. With no match, as for the empty prompt, the answer is 当前.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"这周今年", "今年"}, {"这个月的工资", "本月"}, {"最近一周", "本周"}, {"这礼拜", "本周"},
        {"今天金价", "今天"}, {"", "当前"},         {"最新版本", "当前"},
    };
    for (const auto& [prompt, word] : cases) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(timeframe_word(prompt), word);
    }
}

TEST(LiveWebQuery, SearchQueryCollectsTheTopicSuffixes) {
    // The pay rules add the year they are given.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"今天金价多少", "今天金价多少 今日 现货黄金 国际金价 价格 来源"},
        {"国内金价", "国内金价 今日 上海黄金交易所 SGE Au99.99 品牌金店 回收价 来源"},
        // Several independent topics add up, in rule order.
        {"人民币汇率和金价", "人民币汇率和金价 今日 上海黄金交易所 SGE Au99.99 品牌金店 回收价 来源 今日 汇率 牌价 来源"},
        {"泰国建筑工人日薪", "泰国建筑工人日薪 2030 最新 薪资 工资 最低工资 官方 来源 as-of Thailand construction worker wage minimum wage Ministry of Labour Department of Labour 2030 ค่าจ้างขั้นต่ำ คนงานก่อสร้าง 2573 กระทรวงแรงงาน"},
        {"泰国天气", "泰国天气 天气预报 官方 来源"},
        {"  XHS 最近\n热门  ", "XHS 最近 热门 小红书 热门话题 讨论度 最近 一周"},
        {"BTC 走势", "BTC 走势 今日 加密货币 价格 来源"},
        {"最新招标公告", "最新招标公告 最新 官方 来源 as-of"},
        {"上证指数", "上证指数 今日 行情 股价 来源"},
        // Pay keeps the blank: "Labor Cost" lower-cased is "labor cost".
        {"Labor Cost", "Labor Cost 2030 最新 薪资 工资 最低工资 官方 来源 as-of"},
        {"LaborCost", "LaborCost"},
        // The Thai rule needs the pay rule first.
        {"Thailand news", "Thailand news"},
        {"Thailand wage", "Thailand wage 2030 最新 薪资 工资 最低工资 官方 来源 as-of Thailand construction worker wage "
                          "minimum wage Ministry of Labour Department of Labour 2030 ค่าจ้างขั้นต่ำ คนงานก่อสร้าง 2573 "
                          "กระทรวงแรงงาน"},
    };
    for (const auto& [prompt, query] : cases) {
        SCOPED_TRACE(prompt);
        // The whole query is compared, so the order of suffixes and repeats such as the second 今日
        // count. White space is tidied first: "  XHS 最近\n热门  " starts the query as "XHS 最近 热门".
        // The Thai suffix holds the year twice, as 2030 and as 2030 + 543 = 2573.
        EXPECT_EQ(live_search_query(prompt, 2030), query);
    }
}

} // namespace
} // namespace kelo
