/*
 * Defines the answers of the file-changing tools and the naming patterns and fixed wording of
 * their rollback manifests. Slots carry no names or numbers, so moving one within a text means
 * reordering the arguments at its call.
 */
#include "tool_impls/file_change_texts.h"

namespace kelo::file_change_texts {

const std::string_view manifest_schema = "kelo.rollback_manifest.v1";
const std::string_view rollback_instruction = "按 actions 执行对应 tool 以恢复原状态;restore_backup 表示 move_file backup -> path,move_path 表示 move_file from -> to,delete_path 表示 trash_path path";
// Despite its name this is the whole backup path: "/a/b.txt" and 5 give "/a/b.txt.kelo-bak-5".
const std::string_view backup_suffix = "{}.kelo-bak-{}";
const std::string_view write_manifest_name = "{}.rollback.json";
const std::string_view move_manifest_name = "kelo-move-file-{}.rollback.json";
const std::string_view write_failed = "写不了:{}";
const std::string_view write_unverified = "写后未验证";
const std::string_view written = "写好了:{}({};rollback_manifest:{};rollback:可用 trash_path 删除新文件或按 manifest 恢复)";
const std::string_view move_failed = "移不了:{}";
const std::string_view move_unverified = "移动后未验证";
// The last two slots run against the first two: undoing a move from a to b has to read "move_file
// b -> a".
const std::string_view moved = "移好了:{} → {}({};rollback_manifest:{};rollback:move_file {} -> {})";
const std::string_view folder_name_missing = "文件夹叫什么名?";
const std::string_view folder_exists = "「{}」已经有了";
const std::string_view folder_failed = "没建成 {}";
const std::string_view folder_unverified = "创建后未验证";
const std::string_view folder_created = "建好了:{}({};rollback:trash_path {})";
const std::string_view trash_failed = "删不了:{}";
const std::string_view trash_unsupported = "Windows 版暂未接入回收站删除,避免误删;可以先让我打开文件夹给你手动处理。";
const std::string_view organize_path_missing = "整理哪个文件夹?给个绝对路径";
const std::string_view organize_not_found = "整理不了:路径不存在:{}";
const std::string_view organize_not_folder = "整理不了:这不是文件夹";

} // namespace kelo::file_change_texts
