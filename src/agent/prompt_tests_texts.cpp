/*
 * Holds the word lists that sort a prompt or a reply by the words found in it. The arrays are
 * private to this unit, and the spans the header declares are views on them, so a list can grow
 * without a change to its readers. The arrays last as long as the program, which keeps the views
 * valid.
 */
#include "agent/prompt_tests_texts.h"

#include <array>

namespace kelo::prompt_tests_texts {

namespace {

// The size must equal the number of words: a larger one fills the rest with empty views, and a
// substring search finds an empty word in any text.
constexpr std::array<std::string_view, 14> k_live_web_platform_words = {"小红书", "xiaohongshu", "xhs", "微博", "weibo", "抖音", "douyin", "b站", "bilibili", "网页", "网站", "网上", "新闻", "官网"};
constexpr std::array<std::string_view, 28> k_live_web_time_words = {"最近", "今天", "今日", "实时", "最新", "当前", "现在", "目前", "当下", "近期", "本周", "这周", "这礼拜", "本月", "这个月", "热门", "热搜", "今年", "明天", "昨天", "刚刚", "新版", "最新版", "话题", "讨论度", "趋势", "榜单", "排行"};
constexpr std::array<std::string_view, 20> k_live_web_question_words = {"看", "查", "搜", "获取", "找", "整理", "列出", "知道", "问", "多少", "什么", "怎样", "怎么样", "谁", "哪", "是否", "有没有", "调研", "研究", "了解"};
// An entry may hold no space, as the prompt's white space is removed first: "labor cost" arrives
// as laborcost.
constexpr std::array<std::string_view, 43> k_live_web_market_words = {"价格", "报价", "行情", "走势", "指数", "金价", "黄金", "白银", "贵金属", "原油", "油价", "柴油", "汽油", "燃油", "汇率", "股价", "股票", "基金", "期货", "现货", "利率", "cpi", "美元", "人民币", "泰铢", "btc", "bitcoin", "比特币", "以太坊", "薪资", "工资", "收入", "薪酬", "待遇", "日薪", "月薪", "人工费", "人工成本", "用工成本", "劳务费", "salary", "wage", "laborcost"};
constexpr std::array<std::string_view, 24> k_live_web_info_words = {"天气", "预报", "新闻", "政策", "法规", "标准", "公告", "通知", "招标", "采购", "发布", "版本", "公司", "ceo", "总统", "主席", "负责人", "名单", "排名", "数据", "资料", "报告", "风险", "事件"};
// Near doubles are needed: 无法获取准确 is no substring of 无法获取到准确, so neither entry covers the other.
constexpr std::array<std::string_view, 17> k_refusal_phrases = {"无法直接访问", "无法访问", "无法获取实时", "不能获取实时", "不能直接访问", "无法为你提供具体", "无法直接获取", "无法获取准确", "无法获取到准确", "无法提供即时", "无法提供实时", "无法为您提供", "系统限制", "建议您可以通过", "建议你可以通过", "i can't access", "cannot access"};
constexpr std::array<std::string_view, 4> k_github_source_words = {"github", "git hub", "仓库", "开源"};
// 仓库 is a source word too, so that one word meets both halves of the GitHub test.
constexpr std::array<std::string_view, 15> k_github_research_words = {"skill", "skills", "repo", "项目", "仓库", "调研", "找", "搜索", "看", "查", "信息", "能力", "agent", "mcp", "插件"};

} // namespace

const std::span<const std::string_view> live_web_platform_words = k_live_web_platform_words;
const std::span<const std::string_view> live_web_time_words = k_live_web_time_words;
const std::span<const std::string_view> live_web_question_words = k_live_web_question_words;
const std::span<const std::string_view> live_web_market_words = k_live_web_market_words;
const std::span<const std::string_view> live_web_info_words = k_live_web_info_words;
const std::span<const std::string_view> refusal_phrases = k_refusal_phrases;
const std::span<const std::string_view> github_source_words = k_github_source_words;
const std::span<const std::string_view> github_research_words = k_github_research_words;

} // namespace kelo::prompt_tests_texts
