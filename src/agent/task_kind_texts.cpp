/*
 * Supplies the classifier's vocabulary and the rule text of each kind, as static arrays exported
 * through spans. The paired lists are searched as substrings of a lower-cased prompt, so Latin
 * letters here must be lower case and a short entry also matches inside longer words.
 */
#include "agent/task_kind_texts.h"

#include <array>

namespace kelo::task_kind_texts {

namespace {

constexpr std::array<std::string_view, 4> k_settings_objects = {"模型", "api", "路由", "接入"};
constexpr std::array<std::string_view, 6> k_settings_questions = {"当前", "现在", "用的", "哪", "几个", "状态"};
constexpr std::array<std::string_view, 11> k_code_words = {"代码", "bug", "测试", "replay", "构建", "编译", "cargo", "npm", "ui", "前端", "后端"};
constexpr std::array<std::string_view, 10> k_code_actions = {"修复", "改", "修改", "检查", "测试", "跑", "优化", "升级", "补", "继续"};
constexpr std::array<std::string_view, 8> k_file_objects = {"文件", "文件夹", "目录", "项目", "报告", "截图", "桌面", "下载"};
// "打开" is also in k_app_actions. The file pair is tried first, so "打开下载程序" fits the file kind
// before the app kind.
constexpr std::array<std::string_view, 7> k_file_actions = {"找", "搜", "搜索", "在哪", "打开", "查看", "检查"};
constexpr std::array<std::string_view, 5> k_app_actions = {"打开", "启动", "运行", "跑起来", "调用"};
constexpr std::array<std::string_view, 9> k_app_targets = {"app", "应用", "程序", "agent", "openclaw", "chrome", "safari", "备忘录", "提醒事项"};
constexpr std::array<std::string_view, 8> k_system_topics = {"天气", "电量", "汇率", "股价", "时间", "音量", "深色", "浅色"};
// Single characters reach widely: "看" is found in "查看", so "查看电量" fits the system pair.
constexpr std::array<std::string_view, 7> k_system_questions = {"查", "看", "多少", "怎样", "怎么样", "设置", "调"};
// Compared with the whole prompt, not by substring: "OK" is lowered and matches, "好的" does not.
constexpr std::array<std::string_view, 7> k_acknowledgements = {"1", "ok", "go", "好", "yes", "继续", "继续吧"};
// Looked up by exact kind name, so renaming a kind only here turns its matches into no kind at
// all. Row order has no effect while the names stay distinct.
constexpr std::array<TaskKindText, 10> k_kinds = {{
    {"delivery_repair", "必须调用 kelo_deliver 修复上一版交付物:重新取证、补 as-of 日期/来源/数据底稿,不能只解释限制或继续说做好了"},
    {"delivery_data_freshness", "必须调用 kelo_deliver 产出数据型交付,并要求最新来源、as-of 日期、数据底稿和 freshness_summary;不能用旧数据冒充当前数据"},
    {"runtime_settings", "必须调用 settings_status 读取当前模型/API/路由树"},
    {"github_research", "必须调用 github_repo_search 获取真实 repo/source,不能凭空列项目"},
    {"live_web", "必须调用 platform_trends/browser_observe/browser_dom_observe/open_url 观察公开网页、真实浏览器 DOM 或平台数据"},
    {"program_launch", "必须调用 agent_launch/open_program,不能打开源码文件夹冒充程序"},
    {"code_workspace", "必须先用 code_workspace_scan/test_plan/run_tests/read_file 等工具观察真实代码项目和测试状态"},
    {"file_system", "必须先用 list_dir/search_files/find_files/file_info 观察真实文件系统"},
    {"app_action", "必须调用 open_app/agent_launch/open_program/open_url 等真实执行工具"},
    {"system_state", "必须调用 battery/set_volume/set_appearance/run_shell 获取或改变真实系统状态"},
}};

} // namespace

// The header's extern declarations give these const objects external linkage; without that include
// they would be private to this file and users elsewhere would fail to link.
const std::span<const std::string_view> settings_objects = k_settings_objects;
const std::span<const std::string_view> settings_questions = k_settings_questions;
const std::span<const std::string_view> code_words = k_code_words;
const std::span<const std::string_view> code_actions = k_code_actions;
const std::span<const std::string_view> file_objects = k_file_objects;
const std::span<const std::string_view> file_actions = k_file_actions;
const std::span<const std::string_view> app_actions = k_app_actions;
const std::span<const std::string_view> app_targets = k_app_targets;
const std::span<const std::string_view> system_topics = k_system_topics;
const std::span<const std::string_view> system_questions = k_system_questions;
const std::span<const std::string_view> acknowledgements = k_acknowledgements;
const std::span<const TaskKindText> kinds = k_kinds;

} // namespace kelo::task_kind_texts
