/*
 * Holds the answers of the built-in tools as plain templates. Slots carry no names, so their order
 * is an agreement with the calling code: rewording a text is free, but swapping two slots swaps
 * the values shown.
 */
#include "tool_impls/router_texts.h"

namespace kelo::router_texts {

// A const at namespace scope is private to its file by default; the extern declarations in the
// header make these visible to others, so the include must stay.
const std::string_view path_invalid = "路径无效";
const std::string_view cannot_read = "读不了 {}: {}";
const std::string_view folder_listing = "{} 里有这些(共 {} 项):\n{}";
const std::string_view folder_empty = "{} 是空的";
const std::string_view file_empty = "(文件是空的)";
const std::string_view truncation_mark = "\n…(已截断)";
const std::string_view dir_invalid = "目录无效(要绝对路径)";
const std::string_view keyword_missing = "找什么关键词?";
const std::string_view query_missing = "搜什么?";
const std::string_view search_root_missing = "搜不了:目录不存在: {}";
const std::string_view search_found = "找到 {} 个:\n{}";
// search_tree passes the root first, then the keyword: "/srv" and "report" give
// 「/srv」下没找到含「report」的文件.
const std::string_view search_not_found = "「{}」下没找到含「{}」的文件";
const std::string_view open_undescribed = "打不开:{}";
const std::string_view open_failed = "打不开 {}";
const std::string_view opened_path = "打开了 {}({})";
const std::string_view app_name_invalid = "无法打开:应用名无效";
// The second slot takes another text of this file: run_open_app fills in handed_to_system,
// run_open_url one of the three browser texts.
const std::string_view opened = "已打开 {}({})";
const std::string_view handed_to_system = "已交给系统打开";
const std::string_view url_invalid = "无法打开:不是有效网址";
const std::string_view url_verified = "已验证浏览器 URL";
const std::string_view url_not_seen = "未读到目标 URL";
const std::string_view browser_unreadable = "未读到浏览器状态";
const std::string_view note_missing = "记什么?";
const std::string_view note_failed = "没记成:{}";
const std::string_view note_verified = "记住了:{}(已验证写入 memory.md;rollback:编辑 ~/.kelo/memory.md 删除这一行)";
const std::string_view note_unverified = "记住了:{}(写入后未读回验证)";
const std::string_view memory_folder_failed = "建记忆目录失败:{}";
const std::string_view memory_open_failed = "打开 memory.md 失败:{}";
const std::string_view memory_write_failed = "写入 memory.md 失败:{}";
// Apart from the line feed this must stay equal to memory_line; if the prefixes differed, a note
// just written would not be found when read back.
const std::string_view memory_record = "- {}\n";
const std::string_view memory_line = "- {}";
const std::string_view note_unsupported = "Windows 版暂未接入系统便签;我可以先帮你生成本地 txt/docx 记录。";
const std::string_view reminder_unsupported = "Windows 版暂未接入系统提醒事项;我可以先帮你生成待办文本或日历导入文件。";
const std::string_view volume_unsupported = "Windows 版暂未接入系统音量控制;请先用任务栏音量控制。";
const std::string_view appearance_unsupported = "Windows 版暂未接入深浅色切换;请先在系统设置里调整。";
const std::string_view battery_unsupported = "Windows 版暂未接入电量读取;可以看任务栏电池图标。";

} // namespace kelo::router_texts
