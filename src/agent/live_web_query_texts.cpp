/*
 * Defines the trigger words and suffixes from which live search queries are put together. Word
 * lists are private arrays exposed as spans, and suffixes are pieces joined without a separator,
 * so each piece carries its own blanks. Suffix text becomes part of the query that later topics
 * test, so a trigger word placed in an earlier suffix can switch on a later topic.
 */
#include "agent/live_web_query_texts.h"

#include <array>

namespace kelo::live_web_query_texts {

namespace {

// Tested on the lower-cased prompt, so Latin entries must stay in lower case.
constexpr std::array<std::string_view, 3> k_xiaohongshu_words = {"小红书", "xiaohongshu", "xhs"};
constexpr std::array<std::string_view, 4> k_bilibili_words = {"bilibili", "b站", "哔哩", "bili"};
// Either spelling gives the one word "本月".
constexpr std::array<std::string_view, 2> k_month_words = {"这个月", "本月"};
constexpr std::array<std::string_view, 4> k_week_words = {"这礼拜", "这周", "本周", "一周"};
// Tested on the query as typed; the Latin names are in a separate list because they need the
// lower-cased copy.
constexpr std::array<std::string_view, 1> k_xiaohongshu_topic_words = {"小红书"};
constexpr std::array<std::string_view, 2> k_xiaohongshu_topic_lower_words = {"xiaohongshu", "xhs"};
constexpr std::array<std::string_view, 3> k_gold_words = {"黄金", "金价", "贵金属"};
// Looked at only once a gold word has matched; it picks between the two gold suffixes.
constexpr std::array<std::string_view, 3> k_gold_china_words = {"中国", "国内", "人民币"};
// "人民币" also selects the China gold suffix, and "泰铢" also counts as a Thai word, so one word can
// act in two topics.
constexpr std::array<std::string_view, 4> k_exchange_words = {"汇率", "美元", "人民币", "泰铢"};
constexpr std::array<std::string_view, 3> k_stock_words = {"股价", "股票", "指数"};
constexpr std::array<std::string_view, 2> k_crypto_lower_words = {"btc", "bitcoin"};
constexpr std::array<std::string_view, 2> k_crypto_words = {"比特币", "以太坊"};
constexpr std::array<std::string_view, 2> k_weather_words = {"天气", "预报"};
constexpr std::array<std::string_view, 5> k_policy_words = {"政策", "法规", "标准", "公告", "招标"};
// Short entries match inside longer words: "pay" is also found in "payment".
constexpr std::array<std::string_view, 15> k_pay_words = {"薪资", "工资", "收入", "薪酬", "待遇", "日薪", "月薪", "人工费", "人工成本", "用工成本", "劳务费", "labor cost", "salary", "wage", "pay"};
constexpr std::array<std::string_view, 4> k_thai_words = {"泰国", "曼谷", "普吉", "泰铢"};
constexpr std::array<std::string_view, 1> k_thai_lower_words = {"thailand"};

} // namespace

// Both the word searched for and the word returned, as is "今天" below.
const std::string_view year_word = "今年";
const std::string_view month = "本月";
const std::string_view week = "本周";
const std::string_view today = "今天";
const std::string_view current = "当前";
const std::string_view xiaohongshu_suffix = " 小红书 热门话题 讨论度 最近 一周";
// Used in place of the general gold suffix, not in addition to it.
const std::string_view gold_china_suffix = " 今日 上海黄金交易所 SGE Au99.99 品牌金店 回收价 来源";
const std::string_view gold_suffix = " 今日 现货黄金 国际金价 价格 来源";
const std::string_view exchange_suffix = " 今日 汇率 牌价 来源";
const std::string_view stock_suffix = " 今日 行情 股价 来源";
const std::string_view crypto_suffix = " 今日 加密货币 价格 来源";
const std::string_view weather_suffix = " 天气预报 官方 来源";
const std::string_view policy_suffix = " 最新 官方 来源 as-of";
// Only a blank, which keeps the year apart from the query text before it: "工资" becomes "工资 2025
// 最新" and so on.
const std::string_view pay_suffix_head = " ";
const std::string_view pay_suffix_tail = " 最新 薪资 工资 最低工资 官方 来源 as-of";
const std::string_view thai_suffix_head = " Thailand construction worker wage minimum wage Ministry of Labour Department of Labour ";
// Needs a blank at both ends because a year stands on each side.
const std::string_view thai_suffix_middle = " ค่าจ้างขั้นต่ำ คนงานก่อสร้าง ";
const std::string_view thai_suffix_tail = " กระทรวงแรงงาน";
const std::span<const std::string_view> xiaohongshu_words = k_xiaohongshu_words;
const std::span<const std::string_view> bilibili_words = k_bilibili_words;
const std::span<const std::string_view> month_words = k_month_words;
const std::span<const std::string_view> week_words = k_week_words;
const std::span<const std::string_view> xiaohongshu_topic_words = k_xiaohongshu_topic_words;
const std::span<const std::string_view> xiaohongshu_topic_lower_words = k_xiaohongshu_topic_lower_words;
const std::span<const std::string_view> gold_words = k_gold_words;
const std::span<const std::string_view> gold_china_words = k_gold_china_words;
const std::span<const std::string_view> exchange_words = k_exchange_words;
const std::span<const std::string_view> stock_words = k_stock_words;
const std::span<const std::string_view> crypto_lower_words = k_crypto_lower_words;
const std::span<const std::string_view> crypto_words = k_crypto_words;
const std::span<const std::string_view> weather_words = k_weather_words;
const std::span<const std::string_view> policy_words = k_policy_words;
const std::span<const std::string_view> pay_words = k_pay_words;
const std::span<const std::string_view> thai_words = k_thai_words;
const std::span<const std::string_view> thai_lower_words = k_thai_lower_words;

} // namespace kelo::live_web_query_texts
