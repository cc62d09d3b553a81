/*
 * Holds the values of the message texts, grouped by the tool that answers with them. The include
 * is more than a convenience: a const at namespace scope has internal linkage unless an earlier
 * declaration says extern, so without the header the other sources would not link to these. The
 * views point at string literals, which live as long as the program. A text with "{}" is a
 * template whose slots are filled by position, so adding, dropping or reordering a slot means
 * changing the call that fills it.
 */
#include "tool_impls/code_patch_texts.h"

namespace kelo::code_patch_texts {

// code_patch
const std::string_view path_invalid = "路径无效";
const std::string_view patch_old_empty = "补丁无效:old_text 不能为空";
const std::string_view patch_same = "补丁无效:old_text 和 new_text 相同";
const std::string_view patch_unreadable = "补丁失败:读不了 {}:{}";
const std::string_view patch_no_match = "补丁失败:old_text 不存在;先 read_file/search 观察真实代码后再改";
const std::string_view patch_many_matches = "补丁失败:old_text 出现 {} 次;请扩大上下文保证唯一匹配";
const std::string_view patch_backup_failed = "补丁失败:备份失败:{}";
// The last two slots are the source and the target of the move that undoes the patch.
const std::string_view patch_write_failed = "补丁失败:写入失败:{};rollback:move_file {} -> {}";
const std::string_view patch_unverified_error = "补丁后未验证:{}";
const std::string_view patch_verified = "已验证补丁生效";
const std::string_view patch_unverified = "补丁后未验证";
// Six slots, the last two again the source and target of the undo move.
const std::string_view patch_applied = "补丁已应用:{}({};backup:{};rollback_manifest:{};rollback:move_file {} -> {};next:运行项目测试命令)";
const std::string_view backup_suffix = ".kelo-bak";
const std::string_view manifest_suffix = ".rollback.json";

// code_diff_preview
const std::string_view preview_old_empty = "预览失败:old_text 不能为空";
const std::string_view preview_same = "预览失败:old_text 和 new_text 相同";
const std::string_view preview_unreadable = "预览失败:读不了 {}:{}";
const std::string_view preview_no_match = "预览失败:old_text 不存在;先 read_file/search 观察真实代码后再改";
const std::string_view preview_many_matches = "预览失败:old_text 出现 {} 次;请扩大上下文保证唯一匹配";
const std::string_view preview_title = "diff 预览:{}";
const std::string_view preview_risk = "匹配:唯一;风险:会修改 1 处;next:确认后用 code_patch,再运行 test_plan 建议的测试";

// batch patches
const std::string_view batch_not_array = "patches 必须是数组";
const std::string_view batch_empty = "patches 不能为空";
// The 20 is written out and has to change together with k_max_batch_patches.
const std::string_view batch_too_many = "patches 过多,一次最多 20 个";
const std::string_view batch_path_invalid = "第 {} 个补丁路径无效";
const std::string_view batch_old_empty = "第 {} 个补丁 old_text 不能为空";
const std::string_view batch_same = "第 {} 个补丁 old_text 和 new_text 相同";
// This text and the next three open with precheck_word, which the batch patch relies on when it
// rewords a precheck error.
const std::string_view precheck_duplicate = "预检失败:同一批次重复文件 {}";
const std::string_view precheck_unreadable = "预检失败:读不了 {}:{}";
const std::string_view precheck_no_match = "预检失败:{} old_text 不存在";
const std::string_view precheck_many_matches = "预检失败:{} old_text 出现 {} 次;请扩大上下文保证唯一匹配";
const std::string_view precheck_word = "预检失败";
const std::string_view batch_preview_failed = "批量预览失败:";
// Has no colon because it replaces precheck_word alone and the colon after that word stays:
// "预检失败:a.rs old_text 不存在" becomes "批量补丁失败:a.rs old_text 不存在".
const std::string_view batch_failed_word = "批量补丁失败";
// With the colon, since the list error is appended directly.
const std::string_view batch_failed = "批量补丁失败:";
const std::string_view batch_backup_failed = "批量补丁失败:备份失败:{}:{};已应用 {} 个;rollback_manifest:{}";
const std::string_view batch_write_failed = "批量补丁失败:写入失败:{}:{};rollback_manifest:{};rollback:按 manifest move_file backup -> path";
const std::string_view batch_unverified = "批量补丁失败:写后未验证:{};rollback_manifest:{};rollback:按 manifest move_file backup -> path";
const std::string_view batch_applied = "批量补丁已应用:{} 个(已全量验证;rollback_manifest:{};rollback:按 manifest move_file backup -> path;next:运行项目测试命令)";
const std::string_view batch_preview_next = "确认后用 code_patch_batch,再运行 test_plan/run_tests/code_report";
const std::string_view batch_preview_schema = "kelo.code_patch_batch_preview.v1";
// Appended to the full path, so the backup lies beside the file it was taken from.
const std::string_view batch_backup_suffix = ".kelo-bak-{}-{}";
// A bare file name; the batch patch joins it to the manifest folder from its options.
const std::string_view batch_manifest_name = "kelo-code-patch-batch-{}.rollback.json";

// test_plan and run_tests
const std::string_view dir_invalid = "目录无效(要绝对路径)";
const std::string_view plan_not_project = "测试计划失败:不是项目目录:{}";
const std::string_view reason_cargo = "检测到 Cargo.toml";
const std::string_view reason_npm = "检测到 package.json";
const std::string_view reason_tauri = "检测到 Tauri/Rust 子项目";
const std::string_view plan_unknown = "测试计划:未识别项目类型;建议先 list_dir/read_file 查看项目结构,再选择验证命令";
const std::string_view plan_title = "测试计划({}):";
const std::string_view plan_reasons = "原因:";
const std::string_view reason_separator = "、";
const std::string_view plan_next = "next:按顺序运行,失败则按 repair policy 修复";
const std::string_view tests_not_project = "测试失败:不是项目目录:{}";
const std::string_view tests_not_allowed = "测试命令不在白名单;先用 test_plan 选择建议命令";
// The 90 seconds are fixed text rather than a slot, so a changed time limit needs a change here
// too.
const std::string_view tests_timed_out = "测试超时:{}(超过 90 秒,已放弃)";
const std::string_view tests_error = "测试执行出错:{}";
const std::string_view tests_need_confirmation = "测试需要确认:{}(无法在隔离中运行:{})";
const std::string_view tests_passed = "测试通过:{}(已验证命令成功)";
const std::string_view tests_failed = "测试失败:{}(exit:{})";

} // namespace kelo::code_patch_texts
