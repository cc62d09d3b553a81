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
const std::string_view trash_one = "把「{}」移到废纸篓";
const std::string_view trash_many = "删除 {} 个文件:{}";
const std::string_view enumeration_comma = "、";

} // namespace kelo::confirm_texts
