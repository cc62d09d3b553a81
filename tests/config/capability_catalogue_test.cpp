/*
 * Pins the content of the list that capability_catalogue() returns, from coarse to fine: ids,
 * levels, statuses and list lengths of its ten areas, the shape of each member, the areas each
 * tool stands in, and the full text of four areas. The expected values sit in constant tables that
 * count positions from 1, while the returned array is indexed from 0. Each test builds its own
 * copy of the list, so no test depends on another. One edit to the catalogue often has to be
 * followed in several tables, since a tool can count in a list length, a tool place, a total and a
 * golden text.
 */
#include "config/capability_catalogue.h"

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/catalogue_texts.h"

namespace kelo {
namespace {

// Together these two arrays name the nine members of an area: four lists and five texts. The shape
// test walks them to check types but spells out its key set separately, so a new member has to be
// added there as well as in the matching array here.
const char* const list_keys[] = {"tools", "observe", "verify", "gold_tests"};
const char* const text_keys[] = {"capability", "level", "status", "rollback", "next"};

// One expected row per area. The four counts fix only how long the lists are, so swapping one
// entry for another passes here; for tools it is caught by tool_places, and for areas 2, 4, 7 and
// 10 by the golden texts.
struct AreaRow {
    // Counted from 1, so row 4 is compared with the area at index 3.
    int position;
    const char* capability;
    const char* level;
    const char* status;
    size_t tools;
    size_t observe;
    size_t verify;
    size_t gold_tests;
};

// The tools column sums to 57 (6+5+10+1+6+4+4+1+15+5), the same total that the tool test counts.
// Adding a tool to an area therefore changes its row here, its entry in tool_places and that
// total, plus the golden text if the area has one.
constexpr AreaRow area_rows[] = {
    {1, "file.find_open", "L4-progress", "closed_loop", 6, 2, 2, 2},
    {2, "file.write_modify", "L4-progress", "guarded_closed_loop", 5, 2, 5, 4},
    {3, "app.web_open", "L4-progress", "observable_execution", 10, 9, 11, 7},
    {4, "media.playback", "L4-progress", "observable_stateful_execution", 1, 2, 3, 2},
    {5, "business.office_workflows", "L3-plus", "domain_preflight_research_and_office_quality_contract", 6, 4, 4, 4},
    {6, "system.settings", "L3", "bounded_execution", 4, 2, 5, 3},
    {7, "personal.pim_memory", "L3", "bounded_execution", 4, 3, 4, 1},
    {8, "deliverables.agent", "L3", "delegated_execution_with_freshness_gate", 1, 4, 4, 2},
    {9, "code.edit_agent", "L3-plus", "scoped_patch_loop", 15, 8, 12, 15},
    {10, "reliability.ops", "L4-progress", "observable", 5, 25, 33, 29},
};

// Compares the catalogue with area_rows one position at a time, so a reordering fails even when
// the set of areas is unchanged. The levels are tallied in the same pass.
TEST(CapabilityCatalogue, HoldsTheTenAreasInCatalogueOrder) {
    const Json areas = capability_catalogue();
    ASSERT_TRUE(areas.is_array());
    // Stops the test on a wrong length, because the loop below looks up positions 1 to 10 with
    // at().
    ASSERT_EQ(areas.size(), std::size(area_rows));
    int level_four = 0;
    for (const AreaRow& row : area_rows) {
        SCOPED_TRACE(std::to_string(row.position) + " " + row.capability);
        const Json& area = areas.at(row.position - 1);
        // A missing member reads as empty text or an empty list. No row expects an empty text or a
        // zero count, so a gap in the catalogue shows up as a mismatch.
        EXPECT_EQ(area.value("capability", ""), row.capability);
        EXPECT_EQ(area.value("level", ""), row.level);
        EXPECT_EQ(area.value("status", ""), row.status);
        EXPECT_EQ(area.value("tools", Json::array()).size(), row.tools);
        EXPECT_EQ(area.value("observe", Json::array()).size(), row.observe);
        EXPECT_EQ(area.value("verify", Json::array()).size(), row.verify);
        EXPECT_EQ(area.value("gold_tests", Json::array()).size(), row.gold_tests);
        // Matches a substring, so L4-progress counts while L3 and L3-plus do not. Areas 1, 2, 3, 4
        // and 10 make up the five expected below.
        if (contains(area.value("level", ""), "L4")) level_four += 1;
    }
    // The capability audit reports this count as areas in progress to level 4.
    EXPECT_EQ(level_four, 5);
}

// Checks the shape of each area without regard to which area it is: first the exact set of member
// names, then the type and content of each member. The type checks use ASSERT, which ends the
// test, because the lines after them convert the value to a string or walk it as a list.
TEST(CapabilityCatalogue, EveryAreaHasExactlyNineWellFormedMembers) {
    const Json areas = capability_catalogue();
    const std::set<std::string> keys = {"capability", "gold_tests", "level",  "next",  "observe",
                                        "rollback",   "status",     "tools",  "verify"};
    // One dot must separate two parts, each made of lowercase words joined by single underscores.
    // personal.pim_memory matches; a digit, a capital letter, a second dot or a trailing
    // underscore does not. regex_match tests the whole id, so no anchors are needed.
    const std::regex area_id("[a-z]+(_[a-z]+)*\\.[a-z]+(_[a-z]+)*");
    // Kept outside the loop so that an id used by two areas is noticed.
    std::set<std::string> ids;
    for (const Json& area : areas) {
        SCOPED_TRACE(area.value("capability", "?"));
        ASSERT_TRUE(area.is_object());
        std::set<std::string> present;
        for (const auto& [key, value] : area.items()) present.insert(key);
        // The sets are compared whole, so a missing member and an extra one both fail.
        EXPECT_EQ(present, keys);
        for (const char* key : text_keys) {
            ASSERT_TRUE(area[key].is_string()) << key;
            EXPECT_FALSE(area[key].get<std::string>().empty()) << key;
        }
        for (const char* key : list_keys) {
            ASSERT_TRUE(area[key].is_array()) << key;
            EXPECT_FALSE(area[key].empty()) << key;
            // Starts empty for each list, so an entry may not repeat inside one list but may
            // return in another. danger_gate_classifies_new_and_existing_tools, for example, is a
            // gold test of areas 2, 4 and 7.
            std::set<std::string> seen;
            for (const Json& item : area[key]) {
                ASSERT_TRUE(item.is_string()) << key;
                EXPECT_FALSE(item.get<std::string>().empty()) << key;
                EXPECT_TRUE(seen.insert(item.get<std::string>()).second) << key << " repeats " << item;
            }
        }
        // This conversion relies on the loop over text_keys having ended the test already if
        // capability is not a string.
        const std::string id = area["capability"];
        EXPECT_TRUE(std::regex_match(id, area_id)) << id;
        EXPECT_TRUE(ids.insert(id).second) << "repeated id " << id;
    }
}

// Pairs a tool with the complete list of areas that declare it, so a place too many fails just as
// a missing one does.
struct ToolPlaces {
    const char* tool;
    // Counted from 1 and in ascending order, because the test collects places by walking the areas
    // from first to last and compares the vectors as they are. {5, 1, 9} for find_files would fail
    // although it names the right areas.
    std::vector<int> positions;
};

// Where each built-in tool is declared; a tool may serve several areas.
const ToolPlaces tool_places[] = {
    {"add_note", {7}},
    {"add_reminder", {7}},
    {"agent_discover", {3}},
    {"agent_launch", {3}},
    {"battery", {6}},
    {"browser_dom_observe", {3}},
    {"browser_observe", {3}},
    {"code_change_plan", {9}},
    {"code_diff_preview", {9}},
    {"code_patch", {9}},
    {"code_patch_batch", {9}},
    {"code_patch_batch_preview", {9}},
    {"code_repair_plan", {9}},
    {"code_report", {9}},
    {"code_workspace_scan", {9}},
    {"codex_capability_audit", {10}},
    {"file_info", {1}},
    {"find_files", {1, 5, 9}},
    {"github_repo_search", {3, 5}},
    {"gold_status", {9, 10}},
    {"kelo_deliver", {5, 8}},
    {"list_dir", {1}},
    {"memory_consolidate", {7}},
    {"move_file", {2}},
    {"new_folder", {2}},
    {"open_app", {3}},
    {"open_path", {1}},
    {"open_program", {3}},
    {"open_url", {3}},
    {"organize_folder", {2}},
    {"platform_trends", {3}},
    {"play_media", {4}},
    {"read_file", {1, 5, 9}},
    {"reliability_status", {9, 10}},
    {"remember", {7}},
    {"run_shell", {6, 9}},
    {"run_tests", {9}},
    {"search_files", {1}},
    {"set_appearance", {6}},
    {"set_volume", {6}},
    {"settings_status", {5, 10}},
    {"spawn_agent", {3}},
    {"task_status", {10}},
    {"test_plan", {9}},
    {"trash_path", {2}},
    {"write_file", {2, 5}},
};

// Turns the catalogue inside out, from areas holding tools to tools holding areas, then strikes
// off each entry of tool_places. Whatever stays in the map is a tool the table does not know.
// write_file, for example, is met in areas 2 and 5, so found holds {2, 5} for it until its entry
// has been compared and erased.
TEST(CapabilityCatalogue, EachToolStandsInItsAreas) {
    const Json areas = capability_catalogue();
    std::map<std::string, std::vector<int>> found;
    size_t places = 0;
    for (size_t index = 0; index < areas.size(); ++index) {
        for (const Json& tool : areas[index]["tools"]) {
            // Adding 1 turns the index into a position. A tool listed twice in one area would add
            // the same position twice and fail the comparison below.
            found[tool.get<std::string>()].push_back(static_cast<int>(index) + 1);
            places += 1;
        }
    }
    for (const ToolPlaces& expected : tool_places) {
        SCOPED_TRACE(expected.tool);
        // Looking up a tool the catalogue lacks creates an empty vector, which differs from the
        // expected one since no entry of the table is empty. The erase that follows removes it
        // again, so the final loop sees only tools the table does not list.
        EXPECT_EQ(found[expected.tool], expected.positions);
        found.erase(expected.tool);
    }
    for (const auto& [tool, positions] : found) ADD_FAILURE() << "undeclared tool " << tool;
    // 37 tools stand in one area, 7 in two and 2 in three (find_files and read_file), which gives
    // 46 tools and 37 + 14 + 6 = 57 places.
    EXPECT_EQ(std::size(tool_places), 46u);
    EXPECT_EQ(places, 57u);
}

// Exact text of a selected area, for the wording that lengths and shape checks leave open. The raw
// strings use the delimiter j, so quotes stand unescaped, and adjacent literals join without a
// gap, so the line breaks in the table are not part of the expected text.
struct GoldenArea {
    int position;
    const char* compact;
};

// Whole areas as compact JSON text: keys in byte order, lists in stored order.
const GoldenArea golden_areas[] = {
    {2,
     R"j({"capability":"file.write_modify",)j"
     R"j("gold_tests":["new_file_tools_work_against_real_files",)j"
     R"j("file_side_effects_write_structured_rollback_manifests",)j"
     R"j("danger_gate_classifies_new_and_existing_tools",)j"
     R"j("all_tools_are_registered_in_reliability_capabilities"],)j"
     R"j("level":"L4-progress",)j"
     R"j("next":"把 rollback plan 从人话返回升级为结构化 trace 字段",)j"
     R"j("observe":["确认卡展示待写入/移动/删除/整理的目标摘要",)j"
     R"j("执行结果返回成功/失败计数或具体错误"],)j"
     R"j("rollback":"危险动作统一走 exec_confirmed;write_file/move_file/organize_folder 返回结构化 rollback_manifest;new_folder/trash_path 返回可读 rollback plan;trash_path 进入废纸篓",)j"
     R"j("status":"guarded_closed_loop",)j"
     R"j("tools":["write_file",)j"
     R"j("move_file",)j"
     R"j("new_folder",)j"
     R"j("trash_path",)j"
     R"j("organize_folder"],)j"
     R"j("verify":["write_file/new_folder 成功后用 file_info_text 做写后验证",)j"
     R"j("move_file/trash_path/organize_folder 执行前验证源路径存在或目标为文件夹",)j"
     R"j("move_file 成功后验证目标路径存在",)j"
     R"j("organize_folder 返回逐文件反向 move_file 计划",)j"
     R"j("write_file/move_file/organize_folder 生成 kelo.rollback_manifest.v1"]})j"},
    {4,
     R"j({"capability":"media.playback",)j"
     R"j("gold_tests":["danger_gate_classifies_new_and_existing_tools",)j"
     R"j("app_and_media_url_helpers_are_deterministic"],)j"
     R"j("level":"L4-progress",)j"
     R"j("next":"补网络失败 mock 与真实浏览器 e2e",)j"
     R"j("observe":["记录本轮 query/platform/候选 id/上次 id",)j"
     R"j("返回目标播放 URL"],)j"
     R"j("rollback":"复用浏览器标签切歌;不改本地文件",)j"
     R"j("status":"observable_stateful_execution",)j"
     R"j("tools":["play_media"],)j"
     R"j("verify":["真实抓取平台搜索结果;空结果退回搜索页",)j"
     R"j("播放后读取 Chrome/Safari 前台 URL 是否包含 video id",)j"
     R"j("YouTube/B站 ID 提取有 gold test"]})j"},
    {7,
     R"j({"capability":"personal.pim_memory",)j"
     R"j("gold_tests":["danger_gate_classifies_new_and_existing_tools"],)j"
     R"j("level":"L3",)j"
     R"j("next":"为 reminder/note 增加可读取的对象 id 或搜索验证",)j"
     R"j("observe":["remember 写入 ~/.kelo/memory.md 并读回验证",)j"
     R"j("memory_consolidate 读取 rollout session、写 memory_candidates.jsonl、备份 memory.md 并返回 diff",)j"
     R"j("提醒/备忘录返回 AppleScript 成功回执"],)j"
     R"j("rollback":"remember 返回删除 memory.md 行的 rollback 提示;memory_consolidate 返回 backup_path 可复制回滚;提醒/备忘录返回到对应 App 删除的 rollback 提示",)j"
     R"j("status":"bounded_execution",)j"
     R"j("tools":["remember",)j"
     R"j("memory_consolidate",)j"
     R"j("add_reminder",)j"
     R"j("add_note"],)j"
     R"j("verify":["空内容拒绝",)j"
     R"j("memory_contains 确认记忆行存在",)j"
     R"j("memory_consolidate mock/真连 probe 锁定 LLM 抽取+合成、脱敏、去重、rollback backup",)j"
     R"j("AppleScript 字符串转义"]})j"},
    {10,
     R"j({"capability":"reliability.ops",)j"
     R"j("gold_tests":["file_find_open_l4_status_is_declared",)j"
     R"j("all_tools_are_registered_in_reliability_capabilities",)j"
     R"j("tool_registry_covers_declared_tools_and_routes_execution",)j"
     R"j("cpp_sources_obey_clean_simple_file_size_limit",)j"
     R"j("runtime_kernel_sandbox_profiles_define_seatbelt_modes",)j"
     R"j("runtime_kernel_sandbox_blocks_outside_workspace_write",)j"
     R"j("runtime_kernel_sandbox_denies_network_and_secret_reads",)j"
     R"j("exec_policy_review_allows_denies_asks_and_caches_prefixes",)j"
     R"j("llm_guardian_timeout_falls_back_to_ask_user",)j"
     R"j("exec_policy_tokenized_matching_blocks_bypass_variants",)j"
     R"j("run_shell_tool_routes_through_policy_review_and_sandbox",)j"
     R"j("tool_level_trace_records_steps_and_redacts_sensitive_args",)j"
     R"j("trace_result_analysis_extracts_verify_and_rollback",)j"
     R"j("trace_summary_counts_status_and_recovery_signals",)j"
     R"j("task_state_records_objective_steps_evidence_and_next_action",)j"
     R"j("task_resume_context_injects_unfinished_state_for_continue_prompts",)j"
     R"j("task_active_lifecycle_reuses_id_and_archives_completed",)j"
     R"j("task_state_accumulates_steps_across_resume_turns",)j"
     R"j("task_step_timeline_tracks_pending_running_done_error",)j"
     R"j("code_rollback_manifest_is_structured_and_traceable",)j"
     R"j("codex_capability_audit_reports_prioritized_gaps",)j"
     R"j("self_capability_preflight_blocks_unverified_upgrade_claims",)j"
     R"j("settings_status_exposes_safe_runtime_summary_without_key",)j"
     R"j("tool_result_classifier_assigns_repair_hints",)j"
     R"j("repair_loop_stops_after_repeated_same_priority",)j"
     R"j("observation_gate_blocks_no_tool_answers_for_executable_tasks",)j"
     R"j("completion_gate_blocks_false_finish_after_failed_or_warning_tool",)j"
     R"j("evidence_sufficiency_gate_blocks_unsupported_findings",)j"
     R"j("ui_browser_replay_is_registered"],)j"
     R"j("level":"L4-progress",)j"
     R"j("next":"让 code edit agent loop 消费 step_timeline 自动决定 repair/verify 下一步",)j"
     R"j("observe":["能力账本以 JSON 返回,可被模型和测试读取",)j"
     R"j("settings_status 读取当前 API provider/model/route_tree 且不泄露 key",)j"
     R"j("codex_capability_audit 汇总 Codex 对齐差距、中文软件优先级和 GitHub 调研启发",)j"
     R"j("self_capability_preflight 在自我升级/新增技能/能力检查类请求前强制注入 audit/reliability/gold 证据",)j"
     R"j("tools::registry/router 统一工具入口并保留 Tool trait 元信息",)j"
     R"j("runtime_kernel 暴露 Seatbelt read-only/workspace-write/full-access 三档,默认 workspace-write",)j"
     R"j("exec_policy 对 shell 命令做 tokenized canonicalize/prefix allow-deny-ask/approved-prefix cache",)j"
     R"j("policy_review 在 Ask 区间调用 LLM guardian,active provider 优先并记录 attempts/provider/耗时,失败后按 provider 链 fallback,hard_deny 规则前置不可翻案,超时降级 ask_user",)j"
     R"j("main.cpp 收敛为 include 瘦壳,所有 C++ 源文件低于 clean-simple 行数上限",)j"
     R"j("trace.jsonl 追加 kelo.trace.tool.v1 工具级步骤:tool/args_digest/status/elapsed/sandbox/policy",)j"
     R"j("trace.jsonl 追加 kelo.trace.turn.v1 会话级收尾:turn_id/steps_count/ok/reply",)j"
     R"j("task_status 附带 trace_tail 回看最近 turn 的工具步骤",)j"
     R"j("summary 记录 repair_priority/repair_hints",)j"
     R"j("summary 记录 rollback_manifests",)j"
     R"j("summary 记录 evidence_quality/evidence_sufficient",)j"
     R"j("task_status 读取 ~/.kelo/tasks/latest.json",)j"
     R"j("agent loop 在 failed/warning/continue 场景注入可恢复任务状态",)j"
     R"j("未完成任务写入 active.json,完成任务归档到 archive",)j"
     R"j("同一 active task 续跑时累积 steps/evidence/test/rollback 并递增 turn_count",)j"
     R"j("step_timeline 记录 pending/running/done/error 执行时间线",)j"
     R"j("agent loop 记录连续同类 repair attempts",)j"
     R"j("observation_gate 拦截明显需要真实观察但未调用工具的最终回答",)j"
     R"j("completion_gate 拦截 failed/warning 后假完成",)j"
     R"j("evidence_sufficiency_gate 拦截工具观察质量不足却输出确定结论",)j"
     R"j("npm run replay:ui 同时执行静态 marker 检查和真实 Chrome/CDP replay"],)j"
     R"j("rollback":"只读能力,不改系统状态",)j"
     R"j("status":"observable",)j"
     R"j("tools":["reliability_status",)j"
     R"j("gold_status",)j"
     R"j("codex_capability_audit",)j"
     R"j("task_status",)j"
     R"j("settings_status"],)j"
     R"j("verify":["all_tools_are_registered_in_reliability_capabilities 防止工具游离在账本外",)j"
     R"j("tool_registry_covers_declared_tools_and_routes_execution 锁定 registry/router 覆盖",)j"
     R"j("cpp_sources_obey_clean_simple_file_size_limit 锁定每个源文件 <1500 行",)j"
     R"j("runtime_kernel_sandbox_profiles_define_seatbelt_modes 锁定三档 .sb 策略",)j"
     R"j("runtime_kernel_sandbox_blocks_outside_workspace_write 锁定越权写被拦并保留原因",)j"
     R"j("runtime_kernel_sandbox_denies_network_and_secret_reads 锁定禁网/密钥目录/内外 .env 行为",)j"
     R"j("exec_policy_review_allows_denies_asks_and_caches_prefixes 锁定 LLM Ask 审批与 hard_deny 不可翻案",)j"
     R"j("llm_guardian_timeout_falls_back_to_ask_user 锁定超时降级",)j"
     R"j("exec_policy_tokenized_matching_blocks_bypass_variants 锁定 tokenized 绕过变体",)j"
     R"j("run_shell_tool_routes_through_policy_review_and_sandbox 锁定 run_shell 进入 policy_review+sandbox",)j"
     R"j("mcp_tools_inject_into_agent_tool_list_and_route_calls 锁定 MCP stdio tools/list + tools/call 注入路由",)j"
     R"j("mcp_reuses_session_for_tool_list_and_multiple_calls 锁定 MCP 长驻 session 与工具列表缓存",)j"
     R"j("mcp_session_self_heals_after_child_process_exit 锁定 MCP 子进程退出后自愈重启",)j"
     R"j("mcp_ask_trust_requires_confirmation_and_confirmed_call_runs 锁定 MCP 默认 Ask/确认后执行",)j"
     R"j("mcp_multi_server_failure_does_not_block_available_server 锁定多 server 降级",)j"
     R"j("mcp_tool_trace_marks_external_server_source 锁定 MCP trace 来源透明",)j"
     R"j("tool_level_trace_records_steps_and_redacts_sensitive_args 锁定工具级 trace 与脱敏/tail",)j"
     R"j("settings_status_exposes_safe_runtime_summary_without_key 锁定 runtime 状态不泄露 key",)j"
     R"j("codex_capability_audit_reports_prioritized_gaps 锁定审计 schema/gaps/sources",)j"
     R"j("self_capability_preflight_blocks_unverified_upgrade_claims 锁定不能空口宣称已新增技能",)j"
     R"j("trace_result_analysis_extracts_verify_and_rollback 锁定结构化 trace 字段",)j"
     R"j("trace_summary_counts_status_and_recovery_signals 锁定 turn summary",)j"
     R"j("task_state_records_objective_steps_evidence_and_next_action 锁定任务状态机字段",)j"
     R"j("task_resume_context_injects_unfinished_state_for_continue_prompts 锁定断点续跑注入",)j"
     R"j("task_active_lifecycle_reuses_id_and_archives_completed 锁定 active/completed 生命周期",)j"
     R"j("task_state_accumulates_steps_across_resume_turns 锁定跨轮 steps/evidence/test/rollback 累积",)j"
     R"j("task_step_timeline_tracks_pending_running_done_error 锁定 step 状态时间线",)j"
     R"j("tool_result_classifier_assigns_repair_hints 锁定失败分类",)j"
     R"j("repair_loop_stops_after_repeated_same_priority 锁定死循环防护",)j"
     R"j("observation_gate_blocks_no_tool_answers_for_executable_tasks 锁定 no-tool 假回答",)j"
     R"j("completion_gate_blocks_false_finish_after_failed_or_warning_tool 锁定失败后假完成",)j"
     R"j("evidence_sufficiency_gate_blocks_unsupported_findings 锁定依据不足不能下结论",)j"
     R"j("replay-ui-browser.mjs 打开真实页面、等待 replayDone、断言 DOM、保存截图证据"]})j"},
};

// Comparing the serialised text catches what the other tests let through, such as a reworded next
// or rollback, or two list entries that changed places.
TEST(CapabilityCatalogue, WholeAreasMatchByteForByte) {
    const Json areas = capability_catalogue();
    ASSERT_EQ(areas.size(), 10u);
    for (const GoldenArea& golden : golden_areas) {
        SCOPED_TRACE(golden.position);
        EXPECT_EQ(to_compact(areas[golden.position - 1]), golden.compact);
    }
}

// Fails on the first character in a text that first_foreign_char reports. The enumeration comma 、
// is passed as the second argument and accepted, while a semicolon has to be the ASCII one. The
// two asserts show both outcomes on small samples before the real texts are judged.
TEST(CapabilityCatalogue, TextsKeepAsciiPunctuationBetweenChineseWords) {
    // The check must see a full-width mark, or passing it would prove nothing.
    ASSERT_EQ(testing::first_foreign_char("不改磁盘；失败", U"、"), U'；');
    ASSERT_EQ(testing::first_foreign_char("不改磁盘;失败、重试", U"、"), std::nullopt);
    for (const std::string& text : testing::all_texts(capability_catalogue())) {
        const std::optional<char32_t> foreign = testing::first_foreign_char(text, U"、");
        // The cast makes the code point print as a hexadecimal number, so ； would appear as
        // U+ff1b.
        EXPECT_EQ(foreign, std::nullopt) << text << " holds U+" << std::hex << static_cast<uint32_t>(foreign.value_or(0));
    }
}

// Ties three texts of reliability.ops to the program they describe. Each is written as a template
// with slots for the entry file or the language, filled in, and compared with the stored text at a
// fixed index. Inserting an entry ahead of one of them shifts that index, which then has to be
// changed here.
TEST(CapabilityCatalogue, SourceLimitClaimNamesThisProgram) {
    const Json areas = capability_catalogue();
    ASSERT_EQ(areas.size(), 10u);
    const Json& ops = areas[9];
    // Confirms that index 9 is still the area meant before its lists are read by index.
    ASSERT_EQ(ops["capability"], "reliability.ops");
    // The language is a parameter because the claim uses two spellings: C++ in the sentence under
    // observe, and cpp in the identifier of the check. A text without a slot for the entry file
    // passes the first replacement unchanged.
    const auto fill = [](std::string text, std::string_view language) {
        text = replace_all(text, "<entry source file>", "main.cpp");
        return replace_all(text, "<language>", language);
    };
    EXPECT_EQ(ops["observe"][8], fill("<entry source file> 收敛为 include 瘦壳,所有 <language> 源文件低于 clean-simple 行数上限", "C++"));
    EXPECT_EQ(ops["verify"][2], fill("<language>_sources_obey_clean_simple_file_size_limit 锁定每个源文件 <1500 行", "cpp"));
    const std::string check = fill("<language>_sources_obey_clean_simple_file_size_limit", "cpp");
    EXPECT_EQ(ops["gold_tests"][3], check);
    // Looks beyond the three texts above: a slot left unfilled in another area fails too.
    for (const std::string& text : testing::all_texts(areas)) {
        EXPECT_FALSE(contains(text, "<language>") || contains(text, "<entry source file>")) << text;
    }
    // The claim stays true only while the entry file exists and the named
    // check is registered with the build's tests.
    EXPECT_TRUE(path_exists(std::string(KELO_SOURCE_DIR) + "/src/main.cpp"));
    const Result<std::string> test_list = read_file(std::string(KELO_SOURCE_DIR) + "/tests/CMakeLists.txt");
    // Ends the test if the file could not be read, since the next line needs its content.
    ASSERT_TRUE(test_list.ok());
    // The newline right after the name makes the match exact: a test whose name merely begins with
    // this one does not count. It also means the name has to end its line in the list, with any
    // further arguments on later lines.
    EXPECT_TRUE(contains(test_list.value(), "add_test(NAME " + check + "\n")) << check;
}

// Changes one result in four ways and checks that a later call does not show them. second is left
// untouched as the reference for that comparison.
TEST(CapabilityCatalogue, EveryCallBuildsAnEqualFreshList) {
    Json first = capability_catalogue();
    const Json second = capability_catalogue();
    EXPECT_EQ(first, second);
    first[0]["tools"].push_back("extra");
    first[1]["rollback"] = "changed";
    first[9]["gold_tests"].clear();
    // Comes after the edits by index, because it leaves nine areas and index 9 would then be gone.
    // It removes media.playback, whose presence at index 3 is checked at the end.
    first.erase(first.begin() + 3);
    const Json third = capability_catalogue();
    EXPECT_EQ(third, second);
    EXPECT_EQ(third.size(), 10u);
    EXPECT_EQ(third[3]["capability"], "media.playback");
}

} // namespace
} // namespace kelo
