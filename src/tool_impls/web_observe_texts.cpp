/*
 * Defines the fixed texts of the web observation tools. Those that open with a tool's name and
 * "_failed:" are complete answers, in the same form as a failed coded result.
 */
#include "tool_impls/web_observe_texts.h"

namespace kelo::web_observe_texts {

// The leading colon joins it to the label, as in "browser_observe_failed:观察超时".
const std::string_view observe_timed_out = ":观察超时";
const std::string_view python_start_failed = ":python 启动失败:";
const std::string_view url_not_http = "browser_observe_failed:URL 必须是 http/https";
const std::string_view query_or_url_empty = "browser_observe_failed:query/url 不能为空";
const std::string_view trends_query_empty = "platform_trends_failed:query 不能为空";
const std::string_view trends_unknown_platform = "platform_trends_failed:未知平台";
const std::string_view github_query_empty = "github_repo_search_failed:query 不能为空";
const std::string_view default_timeframe = "当前";
const std::string_view dom_unavailable = "Windows 版暂未接入真实浏览器 DOM 观察;请改用 browser_observe 读取公开网页。";

} // namespace kelo::web_observe_texts
