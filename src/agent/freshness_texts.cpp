/*
 * Defines the word lists that the header exposes as spans over arrays private to this file. The
 * arrays have static storage, so the spans stay valid for the whole run.
 */
#include "agent/freshness_texts.h"

#include <array>

namespace kelo::freshness_texts {

namespace {

// This list is compared with lower-cased text, so a Latin entry with a capital letter would never
// match. The count must fit the list: too large a count would add empty entries at the end.
constexpr std::array<std::string_view, 43> k_price_topic_words = {"价格", "报价", "多少钱", "多少", "行情", "走势", "金价", "黄金", "白银", "原油", "油价", "柴油", "汽油", "汇率", "股价", "股票", "指数", "期货", "现货", "利率", "btc", "bitcoin", "比特币", "以太坊", "usd", "cny", "人民币", "美元", "泰铢", "薪资", "工资", "收入", "薪酬", "待遇", "日薪", "月薪", "人工费", "人工成本", "用工成本", "劳务费", "salary", "wage", "labor cost"};
// Short entries cover longer ones, as "元" does "美元".
constexpr std::array<std::string_view, 35> k_price_unit_words = {"$", "¥", "￥", "元", "美元", "人民币", "泰铢", "baht", "thb", "usd", "cny", "盎司", "克", "吨", "升", "litre", "liter", "barrel", "桶", "%", "点", "价格", "报价", "price", "xau", "btc", "日薪", "月薪", "工资", "薪资", "收入", "薪酬", "salary", "wage", "pay"};
constexpr std::array<std::string_view, 20> k_freshness_words = {"today", "current", "latest", "live", "updated", "last updated", "as-of", "as of", "实时", "今日", "今天", "最新", "当前", "目前", "更新时间", "更新于", "发布日期", "访问时间", "ประกาศ", "ล่าสุด"};
constexpr std::array<std::string_view, 2> k_as_of_lowered_phrases = {"as-of current", "as of current"};
// Compared without lower-casing, so a Latin phrase added here would match only in its exact case.
constexpr std::array<std::string_view, 8> k_as_of_phrases = {"截至当前", "截至目前", "截至现在", "截至今天", "截至今日", "查询时间", "访问时间", "核验时间"};
// One match is enough to call a text garbled.
constexpr std::array<std::string_view, 4> k_mojibake_markers = {"ƽ۸", "۸ʵʱ", "ڽ۸", "ռ۸"};

} // namespace

const std::string_view query_line_prefix = "query:";
const std::span<const std::string_view> price_topic_words = k_price_topic_words;
const std::span<const std::string_view> price_unit_words = k_price_unit_words;
const std::span<const std::string_view> freshness_words = k_freshness_words;
const std::span<const std::string_view> as_of_lowered_phrases = k_as_of_lowered_phrases;
const std::span<const std::string_view> as_of_phrases = k_as_of_phrases;
const std::span<const std::string_view> mojibake_markers = k_mojibake_markers;

} // namespace kelo::freshness_texts
