#include "agent/confirm_texts.h"

namespace kelo::confirm_texts {

const std::string_view run_with_purpose = "运行:";
const std::string_view run_command = "运行命令:{}";
const std::string_view move_summary = "把「{}」移动/改名为「{}」";
const std::string_view write_summary = "写入文件「{}」";
const std::string_view patch_summary = "修改代码文件「{}」";
const std::string_view organize_summary = "整理「{}」里的 {} 个文件(按类型归类)";
const std::string_view mcp_summary = "调用外部 MCP 工具 {} / {}";
const std::string_view other_summary = "执行 {}";
// Our own wording: the card says the command cannot run instead of asking.
const std::string_view denied_suffix = "(安全策略禁止,不能运行)";
// Our own wording, in the style of the file summaries.
const std::string_view launch_summary = "启动程序「{}」";
const std::string_view trash_one = "把「{}」移到废纸篓";
const std::string_view trash_many = "删除 {} 个文件:{}";
const std::string_view enumeration_comma = "、";

const std::string_view no_actions = "没有可执行的确认动作,请重新发起。";
// Our own wording, in the style of the other two refusals.
const std::string_view not_pending = "这个确认不是 Kelo 发起的,或已经执行过,请重新发起。";
const std::string_view expired = "确认已过期(180 秒内有效),请重新发起。";
const std::string_view some_failed = "成了 {} 个,还有 {} 个没成";
const std::string_view all_failed = "没成,文件可能已经不在了";
const std::string_view all_succeeded = "好了,搞定 {} 个 ✓";

} // namespace kelo::confirm_texts
