/*
 * Keeps the words, failure classes and hints as constant data, apart from the rules that read
 * them. The word arrays stay private to the unnamed namespace and reach readers as spans, either
 * directly at the end or inside a row of the class table, so a list can grow without its readers
 * changing. Whether a text failed and which class it gets come from separate tables, so a word may
 * stand in several of them and an edit to one does not reach the others.
 */
#include "runtime/analysis_texts.h"

namespace kelo::analysis_texts {

namespace {

constexpr std::string_view shell_error_words_data[] = {
    "syntax error",
    "sh: -c:",
    "zsh:",
    "command not found",
    "no such file or directory",
    "(命令失败,无输出)",
};

// The version is part of each entry: a schema ending in v2 is not covered by its v1 entry and
// needs its own, or the codes it quotes would count as its own failure.
constexpr std::string_view audit_schemas_data[] = {
    "kelo.gold.v1",
    "kelo.reliability.v1",
    "kelo.settings_status.v1",
    "kelo.codex_capability_audit.v1",
    "kelo.self_capability_preflight.v1",
};

constexpr std::string_view json_failed_statuses_data[] = {
    "error",
    "failure",
    "failed",
};

constexpr std::string_view json_failed_message_words_data[] = {
    "未登记能力",
    "未登记 gold case",
};

constexpr std::string_view json_failed_text_words_data[] = {
    "platform_trends_failed",
    "browser_observe_failed",
    "browser_dom_failed",
    "github_repo_search_failed",
    "未登记能力",
    "未登记 gold case",
};

// Being listed here gives a text no class. "失败" alone matches no word in the class table, while
// "测试失败" matches both this list and row 6. The reverse also occurs: "路径不存在" has a row but contains
// none of these words.
constexpr std::string_view failure_words_data[] = {
    "没",
    "失败",
    "无效",
    "不了",
    "打不开",
    "未登记能力",
    "命令超时",
    "platform_trends_failed",
    "browser_observe_failed",
    "browser_dom_failed",
    "github_repo_search_failed",
    "open_program_failed",
    "agent_launch_failed",
    "agent_discover_failed",
};

constexpr std::string_view verified_words_data[] = {
    "已验证",
    "成功回执",
    "已收到",
    "verified.ok=true",
};

constexpr std::string_view warning_words_data[] = {
    "未读到",
    "未验证",
    "写后未读回",
    "quality: insufficient",
};

// The number in each array's name is its row's position in failure_class_rows, counted from 1.
// There is no row8 array because that row tests for shell errors instead.
constexpr std::string_view row1_words_data[] = {
    "路径不存在",
};

constexpr std::string_view row2_words_data[] = {
    "网页 HTML/JS 源码",
};

constexpr std::string_view row3_words_data[] = {
    "路径无效",
    "不是有效网址",
    "应用名无效",
};

constexpr std::string_view row4_words_data[] = {
    "可能没授权",
    "权限",
    "授权",
};

constexpr std::string_view row5_words_data[] = {
    "测试超时",
};

constexpr std::string_view row6_words_data[] = {
    "测试失败",
};

constexpr std::string_view row7_words_data[] = {
    "命令超时",
    "超时",
};

constexpr std::string_view row9_words_data[] = {
    "platform_trends_failed",
};

constexpr std::string_view row10_words_data[] = {
    "browser_observe_failed",
};

constexpr std::string_view row11_words_data[] = {
    "browser_dom_failed",
};

constexpr std::string_view row12_words_data[] = {
    "github_repo_search_failed",
};

constexpr std::string_view row13_words_data[] = {
    "open_program_failed",
    "agent_launch_failed",
};

constexpr std::string_view row14_words_data[] = {
    "agent_discover_failed",
};

constexpr std::string_view row15_words_data[] = {
    "网络异常",
    "接口出错",
    "没响应",
};

constexpr std::string_view row16_words_data[] = {
    "未读到",
};

// Order is part of the meaning, since the first matching row wins. "测试超时" contains "超时", so row 5
// must stay above row 7 or a test timeout would be classed "timeout". Likewise a text with both
// "platform_trends_failed" and "超时" ends at row 7 and never reaches row 9. Put a narrower phrase
// above any row whose word it contains.
constexpr FailureClassRow failure_class_rows_data[] = {
    {RowTest::AnyWord, row1_words_data, "path_missing",
     "重新搜索真实路径:先 search_files/find_files,再 file_info 验证"},
    {RowTest::AnyWord, row2_words_data, "html_shell",
     "不要原样输出网页源码;改用浏览器观察、站内搜索、公开搜索结果,必要时说明需要登录"},
    {RowTest::AnyWord, row3_words_data, "invalid_input",
     "规范化输入:路径必须绝对,url 必须 http/https,应用名只允许安全字符"},
    {RowTest::AnyWord, row4_words_data, "permission",
     "提示用户授予对应 macOS App/系统权限后重试"},
    {RowTest::AnyWord, row5_words_data, "test_timeout",
     "先运行更小范围测试或单个检查命令,再逐步扩大"},
    {RowTest::AnyWord, row6_words_data, "test_failed",
     "读取失败输出定位原因,修改代码后重新 run_tests 验证"},
    {RowTest::AnyWord, row7_words_data, "timeout",
     "缩小命令范围或增加超时后重试"},
    {RowTest::ShellError, {}, "shell_error",
     "不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察"},
    {RowTest::AnyWord, row9_words_data, "platform_trends_failed",
     "平台观察失败;换公开端点/打开页面观察/说明需要登录核验"},
    {RowTest::AnyWord, row10_words_data, "browser_observe_failed",
     "网页观察失败;换关键词/URL,尝试 browser_observe open/read,或说明需要登录/动态浏览器核验"},
    {RowTest::AnyWord, row11_words_data, "browser_dom_failed",
     "真实浏览器 DOM 观察失败;确认 Chrome/Safari 已授权 Apple Events JavaScript,或改用 browser_observe/platform_trends/登录后重试"},
    {RowTest::AnyWord, row12_words_data, "github_repo_search_failed",
     "GitHub 搜索失败;换关键词/缩小主题/稍后重试,不要编造 repo"},
    {RowTest::AnyWord, row13_words_data, "agent_not_ready",
     "不要打开源码文件夹冒充程序;先 agent_discover 找来源,再按 next 提示确认安装/setup/build 后启动"},
    {RowTest::AnyWord, row14_words_data, "agent_discovery_failed",
     "换关键词或检查网络/npm/GitHub/Homebrew;不要编造安装来源"},
    {RowTest::AnyWord, row15_words_data, "network_or_service",
     "检查网络/API/本地服务状态,稍后或重启服务重试"},
    {RowTest::AnyWord, row16_words_data, "state_unreadable",
     "换一种观察方式验证状态,例如读取前台窗口、URL、文件或 App 回执"},
};

} // namespace

// A const at namespace scope is local to its source file by default; the extern declarations in
// the included header are what let other files link to these. The spans own nothing, and stay
// valid because the arrays behind them have static storage.
const std::span<const std::string_view> shell_error_words = shell_error_words_data;
const std::span<const std::string_view> audit_schemas = audit_schemas_data;
const std::span<const std::string_view> json_failed_statuses = json_failed_statuses_data;
const std::span<const std::string_view> json_failed_message_words = json_failed_message_words_data;
const std::span<const std::string_view> json_failed_text_words = json_failed_text_words_data;
const std::span<const std::string_view> failure_words = failure_words_data;
const std::span<const std::string_view> verified_words = verified_words_data;
const std::span<const std::string_view> warning_words = warning_words_data;
const std::span<const FailureClassRow> failure_class_rows = failure_class_rows_data;

const std::string_view unverified_hint = "补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest";
const std::string_view tool_failed_hint = "根据工具错误换策略重试,必要时请求用户补充信息";
// Also one of warning_words, but no class row contains it, so a text such as "已打开,未验证" passes the
// whole table and is left for this test.
const std::string_view unverified_word = "未验证";

} // namespace kelo::analysis_texts
