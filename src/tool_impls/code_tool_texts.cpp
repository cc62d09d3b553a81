/*
 * Defines the wording the code planning tools answer with: refusals, next-step hints and report
 * fallbacks. The header must stay included here: its extern declarations give these constants
 * external linkage, which a namespace-scope const would otherwise lack. Each initializer is a
 * constant expression, so no static constructor in another source file can see a text unset.
 */
#include "tool_impls/code_tool_texts.h"

namespace kelo::code_tool_texts {

const std::string_view change_plan_bad_dir = "变更计划失败:目录无效(要绝对路径)";
const std::string_view change_plan_goal_empty = "变更计划失败:goal 不能为空";
const std::string_view change_plan_files_empty = "变更计划失败:files 不能为空;先 code_workspace_scan/find_files 找候选";
// Ends in a full-width colon because a detail follows directly, with no space or separator added
// by the text itself.
const std::string_view change_plan_not_project = "变更计划失败:不是项目目录:";
const std::string_view change_plan_unreadable_root = "变更计划失败:项目目录不可读:";
const std::string_view change_plan_file_next = "read_file -> code_diff_preview -> code_patch";
const std::string_view change_plan_next_blocked = "先修正 blocked 文件列表,不要 patch 越界/缺失目标";
const std::string_view change_plan_next_ready = "按 files 顺序逐个 read_file/code_diff_preview/code_patch,全部完成后 run_tests 并 code_report";
const std::string_view scan_bad_dir = "代码扫描失败:目录无效(要绝对路径)";
const std::string_view scan_not_project = "代码扫描失败:不是项目目录:";
// code_workspace_scan picks this whenever the keyword is empty, even if key files were listed as
// candidates.
const std::string_view scan_next_no_keyword = "next:用 keyword 重扫或 read_file 读取关键文件,再 code_diff_preview";
const std::string_view scan_next_found = "next:read_file 候选文件确认上下文 -> code_diff_preview -> code_patch -> run_tests -> code_report";
// Needs a keyword as well as an empty candidate list; a scan without a keyword gets
// scan_next_no_keyword instead.
const std::string_view scan_next_nothing = "next:没有候选,换关键词或扩大到 find_files/search_files";
const std::string_view report_title = "代码变更报告";
const std::string_view report_summary_empty = "报告失败:summary 不能为空";
const std::string_view report_no_test = "未提供测试结果";
const std::string_view report_no_rollback = "未提供";
const std::string_view report_unverified_hint = "补跑 run_tests 或说明未验证原因";
const std::string_view repair_bad_dir = "修复计划失败:目录无效(要绝对路径)";
const std::string_view repair_test_result_empty = "修复计划失败:test_result 不能为空;先 run_tests";
const std::string_view repair_not_project = "修复计划失败:不是项目目录:";
const std::string_view repair_next_ready = "read_file 候选文件 -> 定位失败断言/编译错误 -> code_diff_preview -> code_patch -> run_tests -> code_report";
const std::string_view repair_next_needs_observation = "失败输出未给出明确文件;先 code_workspace_scan 关键词/读取测试输出上下文,再制定 patch";
const std::string_view repair_next_not_test_failure = "这不是测试失败输出;先 run_tests 获取失败结果或按 failure_class 处理";
const std::string_view repair_timeout_word = "测试超时";
const std::string_view repair_html_shell_word = "抓到的是网页 html/js 源码";

} // namespace kelo::code_tool_texts
