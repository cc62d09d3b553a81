/*
 * Holds the capability table as constant data and hands out a view of it, which
 * capability_catalogue copies into JSON. The rows are plain text: tool and test names are not tied
 * to the functions they name, so a rename elsewhere does not break the build here. Many names
 * recur, and a rename has to reach each place: "danger_gate_classifies_new_and_existing_tools"
 * stands in rows 2, 3, 4, 6 and 7, and "runtime_kernel_sandbox_blocks_outside_workspace_write" is
 * both a gold test and part of a verify sentence in rows 6 and 10.
 */
#include "config/capability_texts.h"

namespace kelo {

// Built on first use, not at start-up, so a caller from a static initializer
// still finds it ready.
// The order is part of the data: callers list the areas by position.
std::span<const CapabilityRow> capability_rows() {
    // The language runs this initializer once, even when threads race to the first call, and later
    // calls see the same rows. Designated initializers must follow the member order of
    // CapabilityRow. The array takes its length from the rows, but the numbers above them and the
    // count of ten promised in capability_catalogue.h are kept by hand. Append new rows at the
    // end: one inserted after row 3 would move "media.playback" from index 3 to 4. The order does
    // not follow level, since "L4-progress" marks rows 1 to 4 and again row 10. Only the
    // capability text tells rows apart; rows 6 and 7 share level and status.
    static const CapabilityRow rows[] = {
        // 1
        {
            .capability = "file.find_open",
            .level = "L4-progress",
            .status = "closed_loop",
            .tools =
                {
                    "list_dir", "read_file", "find_files", "search_files", "file_info", "open_path",
                },
            .observe =
                {
                    "list_dir/find_files/search_files 返回真实文件系统候选",
                    "trace.jsonl 记录结构化 tool args 与 tool result",
                },
            .verify =
                {
                    "file_info 验证路径存在、类型、大小、mtime",
                    "open_path 打开前强制调用 file_info_text,不存在则拒绝",
                },
            .rollback = "open_path/read/list/find/search 不改磁盘;失败只返回错误",
            .gold_tests =
                {
                    "new_file_tools_work_against_real_files",
                    "file_find_open_l4_status_is_declared",
                },
            .next = "加入端到端 UI 回放和搜索结果 ranking",
        },
        // 2
        {
            .capability = "file.write_modify",
            .level = "L4-progress",
            .status = "guarded_closed_loop",
            .tools = {"write_file", "move_file", "new_folder", "trash_path", "organize_folder"},
            .observe =
                {
                    "确认卡展示待写入/移动/删除/整理的目标摘要",
                    "执行结果返回成功/失败计数或具体错误",
                },
            .verify =
                {
                    "write_file/new_folder 成功后用 file_info_text 做写后验证",
                    "move_file/trash_path/organize_folder 执行前验证源路径存在或目标为文件夹",
                    "move_file 成功后验证目标路径存在",
                    "organize_folder 返回逐文件反向 move_file 计划",
                    "write_file/move_file/organize_folder 生成 kelo.rollback_manifest.v1",
                },
            .rollback = "危险动作统一走 exec_confirmed;write_file/move_file/organize_folder 返回结构化 rollback_manifest;new_folder/trash_path 返回可读 rollback plan;trash_path 进入废纸篓",
            .gold_tests =
                {
                    "new_file_tools_work_against_real_files",
                    "file_side_effects_write_structured_rollback_manifests",
                    "danger_gate_classifies_new_and_existing_tools",
                    "all_tools_are_registered_in_reliability_capabilities",
                },
            .next = "把 rollback plan 从人话返回升级为结构化 trace 字段",
        },
        // 3
        {
            .capability = "app.web_open",
            .level = "L4-progress",
            .status = "observable_execution",
            .tools =
                {
                    "open_app", "agent_discover", "agent_launch", "open_program", "spawn_agent",
                    "open_url", "browser_observe", "browser_dom_observe", "platform_trends",
                    "github_repo_search",
                },
            .observe =
                {
                    "返回 open 命令是否成功",
                    "尝试读取 App 进程状态或浏览器前台 URL",
                    "agent_discover 检查本地 app/PATH/源码 checkout,并可查询 npm/GitHub 可信来源",
                    "agent_launch/open_program 启动已安装 agent,未就绪时返回 next setup/build 而不是打开文件夹",
                    "spawn_agent 创建独立子 session,用 parent_session_id 串回父会话,子任务工具调用进入 trace",
                    "browser_observe 打开/搜索/读取公开网页,返回 title/final_url/text_excerpt/links/quality",
                    "browser_dom_observe 用 Chrome/Safari 真实 DOM 返回 schema/url/title/text_excerpt/links/quality",
                    "platform_trends 读取公开平台端点/公开页面并返回来源、热度、quality",
                    "github_repo_search 读取 GitHub Search API 并返回 repo URL、stars、language、updated_at、fit",
                },
            .verify =
                {
                    "应用名做字符白名单校验",
                    "URL 必须是 http/https",
                    "open_app 后用 System Events 验证进程",
                    "agent_discover 返回 kelo.agent_discovery.v1 和 install_requires_confirmation policy",
                    "agent_launch 成功返回进程/app/pid/log 证据;失败返回 agent_launch_failed",
                    "spawn_agent 有递归深度限制,危险子任务仍走 policy_review/确认",
                    "open_url 后读取 Chrome/Safari 前台 URL",
                    "browser_observe_result 必须带 title/final_url/quality/verified.ok=true;失败返回 browser_observe_failed",
                    "browser_dom_result 必须带 kelo.browser_dom.v1/quality/verified.ok=true;失败返回 browser_dom_failed",
                    "platform_trends_result 必须带 verified.ok=true;失败返回 platform_trends_failed",
                    "github_repo_search_result 必须带 verified.ok=true;失败返回 github_repo_search_failed",
                },
            .rollback = "打开应用/网页不改磁盘;无自动关闭",
            .gold_tests =
                {
                    "danger_gate_classifies_new_and_existing_tools",
                    "app_and_media_url_helpers_are_deterministic",
                    "agent_discovery_and_launch_do_not_open_source_folder",
                    "browser_observe_builds_generic_web_observation_loop",
                    "browser_dom_observe_builds_real_browser_observation_loop",
                    "live_web_preflight_detects_platform_trend_requests",
                    "github_research_preflight_detects_skill_research_requests",
                },
            .next = "补真实 UI e2e,验证前台窗口属于目标 App;把中国平台观察从模型 shell 升级为更多稳定专用工具",
        },
        // 4
        {
            .capability = "media.playback",
            .level = "L4-progress",
            .status = "observable_stateful_execution",
            .tools = {"play_media"},
            .observe =
                {
                    "记录本轮 query/platform/候选 id/上次 id",
                    "返回目标播放 URL",
                },
            .verify =
                {
                    "真实抓取平台搜索结果;空结果退回搜索页",
                    "播放后读取 Chrome/Safari 前台 URL 是否包含 video id",
                    "YouTube/B站 ID 提取有 gold test",
                },
            .rollback = "复用浏览器标签切歌;不改本地文件",
            .gold_tests =
                {
                    "danger_gate_classifies_new_and_existing_tools",
                    "app_and_media_url_helpers_are_deterministic",
                },
            .next = "补网络失败 mock 与真实浏览器 e2e",
        },
        // 5
        {
            .capability = "business.office_workflows",
            .level = "L3-plus",
            .status = "domain_preflight_research_and_office_quality_contract",
            .tools =
                {
                    "find_files", "read_file", "write_file", "kelo_deliver", "github_repo_search",
                    "settings_status",
                },
            .observe =
                {
                    "澄屿办公室/商务办公类 prompt 会注入专用工作律",
                    "PDF/PPT/Word/Excel 产出任务会生成 office_deliverable_profile 并随 kelo_deliver 下发质量契约",
                    "GitHub 调研 topic=business_office 优先文档/合同/会议/流程自动化方向",
                    "模型任务路由树登记 商务办公 / 澄屿办公室",
                },
            .verify =
                {
                    "缺项目/单位/日期/受众/格式/依据材料时要求澄清",
                    "没有依据不得编数字、政策、合同条款或会议结论",
                    "办公交付物要求可编辑源文件、统一排版、图表/表格可读、必要时导出 PDF",
                    "business_office topic 有独立查询词和排名 bonus",
                },
            .rollback = "只读/产出型能力;写文件仍走确认卡和 rollback manifest",
            .gold_tests =
                {
                    "office_business_prompt_injects_domain_guardrails",
                    "office_deliverable_profile_adds_commercial_quality_contract",
                    "github_research_preflight_detects_skill_research_requests",
                    "settings_status_lists_three_bound_providers_and_switches_enabled_state",
                },
            .next = "补真实样本回放:会议纪要 docx/pdf、项目周报 pptx/pdf、合同台账 xlsx、资料归档清单 xlsx",
        },
        // 6
        {
            .capability = "system.settings",
            .level = "L3",
            .status = "bounded_execution",
            .tools = {"set_volume", "set_appearance", "battery", "run_shell"},
            .observe =
                {
                    "battery 解析 pmset 输出",
                    "run_shell 先过 policy_review/exec_policy,再进入 workspace-write Seatbelt 沙箱,返回 stdout/stderr/timeout",
                },
            .verify =
                {
                    "set_volume 限制 0-100 且设置后读取当前音量",
                    "set_appearance 只接受 dark/light 映射且设置后读取当前外观",
                    "run_shell 有 25 秒超时",
                    "runtime_kernel_sandbox_blocks_outside_workspace_write 锁定越权写被拦",
                    "exec_policy_review_allows_denies_asks_and_caches_prefixes 锁定 allow/deny/ask 与已批准前缀缓存",
                },
            .rollback = "run_shell 按命令内容进入 policy_review/危险确认;用户确认后只缓存非 hard-deny 的命令前缀;音量/外观已具备读后验证,下一步补设置前旧值恢复",
            .gold_tests =
                {
                    "danger_gate_classifies_new_and_existing_tools",
                    "runtime_kernel_sandbox_blocks_outside_workspace_write",
                    "exec_policy_review_allows_denies_asks_and_caches_prefixes",
                },
            .next = "把系统设置补成设置前读取旧值、失败后恢复",
        },
        // 7
        {
            .capability = "personal.pim_memory",
            .level = "L3",
            .status = "bounded_execution",
            .tools = {"remember", "memory_consolidate", "add_reminder", "add_note"},
            .observe =
                {
                    "remember 写入 ~/.kelo/memory.md 并读回验证",
                    "memory_consolidate 读取 rollout session、写 memory_candidates.jsonl、备份 memory.md 并返回 diff",
                    "提醒/备忘录返回 AppleScript 成功回执",
                },
            .verify =
                {
                    "空内容拒绝",
                    "memory_contains 确认记忆行存在",
                    "memory_consolidate mock/真连 probe 锁定 LLM 抽取+合成、脱敏、去重、rollback backup",
                    "AppleScript 字符串转义",
                },
            .rollback = "remember 返回删除 memory.md 行的 rollback 提示;memory_consolidate 返回 backup_path 可复制回滚;提醒/备忘录返回到对应 App 删除的 rollback 提示",
            .gold_tests =
                {
                    "danger_gate_classifies_new_and_existing_tools",
                },
            .next = "为 reminder/note 增加可读取的对象 id 或搜索验证",
        },
        // 8
        {
            .capability = "deliverables.agent",
            .level = "L3",
            .status = "delegated_execution_with_freshness_gate",
            .tools = {"kelo_deliver"},
            .observe =
                {
                    "外部 agent stdout 逐行回显",
                    "价格/行情/趋势/实时类交付注入 delivery_freshness_contract",
                    "用户指出数据滞后/不准时注入 failed_delivery_context 并强制 kelo_deliver 修复",
                    "早报/晚报/简报注入 brief_delivery_profile:时间窗、事件聚类、Tier 信源、交付包、PDF 链接验收",
                },
            .verify =
                {
                    "agent 进程退出后返回文本;若返回 dir/artifactPath 则 file_info_text 验证存在并写入 deliveries.jsonl manifest",
                    "数据型交付没有 sources/freshness_summary/data_as_of 等证据时不能显示完成态,manifest 标记 needs_repair",
                    "只有 data_as_of 没有来源不算 freshness 通过",
                    "早报/简报契约要求 PDF、首页预览图、前三屏预览图、信源清单、底层 JSON/HTML",
                },
            .rollback = "交付物由外部 agent 管理;Kelo 记录 manifest/status/reason/profile 供用户定位、修复和后续清理",
            .gold_tests =
                {
                    "data_delivery_adds_freshness_contract_and_blocks_old_price_completion",
                    "stale_data_correction_forces_delivery_repair_context",
                },
            .next = "把外部 deliver 引擎内部 observe/source/data/charts 步骤接入 Kelo 工具级 trace",
        },
        // 9
        {
            .capability = "code.edit_agent",
            .level = "L3-plus",
            .status = "scoped_patch_loop",
            .tools =
                {
                    "read_file", "find_files", "code_workspace_scan", "code_change_plan",
                    "code_diff_preview", "code_patch_batch_preview", "code_patch",
                    "code_patch_batch", "test_plan", "run_tests", "code_repair_plan", "code_report",
                    "run_shell", "reliability_status", "gold_status",
                },
            .observe =
                {
                    "先用 code_workspace_scan/read_file/find_files 观察项目结构、关键文件、候选文件和测试命令,禁止凭空改",
                    "多文件修改前用 code_change_plan 验证文件存在且位于项目内",
                    "code_diff_preview/code_patch/code_patch_batch_preview/code_patch_batch 要求 old_text 唯一匹配",
                    "resume_decision 消费 step_status/test_results/evidence 判断 observe/repair/verify/finish",
                    "继续类输入启用 auto_drive,强制优先按 resume_next_tools 推进",
                    "auto_drive_preflight 可自动执行安全前置工具 code_repair_plan/test_plan/code_report;verify 阶段可在 test_plan 确认后运行一个最小白名单 run_tests",
                    "run_tests 通过 runtime_kernel::exec 进入 workspace-write Seatbelt 沙箱",
                    "failure_streak 跨轮累计同类失败并在阈值后禁用 auto_drive",
                },
            .verify =
                {
                    "code_workspace_scan 返回项目类型、关键文件、测试命令和关键词候选",
                    "code_change_plan 返回 ready/blocked、逐文件计划和测试命令",
                    "code_diff_preview/code_patch_batch_preview 修改前预览 diff",
                    "code_patch 写后读回验证 new_text 存在 old_text 消失并生成 kelo.rollback_manifest.v1",
                    "code_patch_batch 先全量预检、逐文件备份、写后全量验证并生成 kelo.rollback_manifest.v1",
                    "test_plan 根据项目文件建议 cargo/npm 验证命令",
                    "run_tests 只执行白名单验证命令并返回 pass/fail",
                    "run_tests_executes_inside_workspace_write_sandbox 锁定测试命令已接沙箱 runner",
                    "code_repair_plan 把测试失败输出转成 failure_kind/candidates/next",
                    "code_report 汇总 status/test/failure_class/rollback",
                    "code_edit_resume_decision_chooses_observe_repair_verify_finish 锁定续跑策略和 auto_drive 上下文",
                    "code_edit_autodrive_preflight_builds_safe_readonly_actions 锁定安全前置动作、受限自动 verify 和 repeated failure brake",
                },
            .rollback = "code_patch/code_patch_batch 写前生成 backup,并写入结构化 kelo.rollback_manifest.v1;危险动作走确认卡",
            .gold_tests =
                {
                    "code_workspace_scan_orients_real_project",
                    "code_change_plan_blocks_missing_and_outside_files",
                    "code_patch_batch_transaction_previews_and_applies_all_files",
                    "code_rollback_manifest_is_structured_and_traceable",
                    "code_repair_plan_drives_compile_error_to_verified_check",
                    "code_repair_plan_drives_npm_test_failure_to_verified_report",
                    "code_repair_plan_drives_failing_test_to_verified_report",
                    "code_patch_applies_unique_text_with_backup_and_rollback",
                    "code_diff_preview_and_test_plan_are_read_only",
                    "run_tests_executes_only_allowed_test_commands",
                    "run_tests_executes_inside_workspace_write_sandbox",
                    "code_report_summarizes_test_status_and_repair_hint",
                    "code_edit_resume_decision_chooses_observe_repair_verify_finish",
                    "code_edit_autodrive_preflight_builds_safe_readonly_actions",
                    "gold_registry_covers_table_stakes_capabilities",
                },
            .next = "真实 UI 失败修复 replay 和自动 repair loop 评分",
        },
        // 10
        {
            .capability = "reliability.ops",
            .level = "L4-progress",
            .status = "observable",
            .tools =
                {
                    "reliability_status", "gold_status", "codex_capability_audit", "task_status",
                    "settings_status",
                },
            .observe =
                {
                    "能力账本以 JSON 返回,可被模型和测试读取",
                    "settings_status 读取当前 API provider/model/route_tree 且不泄露 key",
                    "codex_capability_audit 汇总 Codex 对齐差距、中文软件优先级和 GitHub 调研启发",
                    "self_capability_preflight 在自我升级/新增技能/能力检查类请求前强制注入 audit/reliability/gold 证据",
                    "tools::registry/router 统一工具入口并保留 Tool trait 元信息",
                    "runtime_kernel 暴露 Seatbelt read-only/workspace-write/full-access 三档,默认 workspace-write",
                    "exec_policy 对 shell 命令做 tokenized canonicalize/prefix allow-deny-ask/approved-prefix cache",
                    "policy_review 在 Ask 区间调用 LLM guardian,active provider 优先并记录 attempts/provider/耗时,失败后按 provider 链 fallback,hard_deny 规则前置不可翻案,超时降级 ask_user",
                    "main.cpp 收敛为 include 瘦壳,所有 C++ 源文件低于 clean-simple 行数上限",
                    "trace.jsonl 追加 kelo.trace.tool.v1 工具级步骤:tool/args_digest/status/elapsed/sandbox/policy",
                    "trace.jsonl 追加 kelo.trace.turn.v1 会话级收尾:turn_id/steps_count/ok/reply",
                    "task_status 附带 trace_tail 回看最近 turn 的工具步骤",
                    "summary 记录 repair_priority/repair_hints",
                    "summary 记录 rollback_manifests",
                    "summary 记录 evidence_quality/evidence_sufficient",
                    "task_status 读取 ~/.kelo/tasks/latest.json",
                    "agent loop 在 failed/warning/continue 场景注入可恢复任务状态",
                    "未完成任务写入 active.json,完成任务归档到 archive",
                    "同一 active task 续跑时累积 steps/evidence/test/rollback 并递增 turn_count",
                    "step_timeline 记录 pending/running/done/error 执行时间线",
                    "agent loop 记录连续同类 repair attempts",
                    "observation_gate 拦截明显需要真实观察但未调用工具的最终回答",
                    "completion_gate 拦截 failed/warning 后假完成",
                    "evidence_sufficiency_gate 拦截工具观察质量不足却输出确定结论",
                    "npm run replay:ui 同时执行静态 marker 检查和真实 Chrome/CDP replay",
                },
            .verify =
                {
                    "all_tools_are_registered_in_reliability_capabilities 防止工具游离在账本外",
                    "tool_registry_covers_declared_tools_and_routes_execution 锁定 registry/router 覆盖",
                    "cpp_sources_obey_clean_simple_file_size_limit 锁定每个源文件 <1500 行",
                    "runtime_kernel_sandbox_profiles_define_seatbelt_modes 锁定三档 .sb 策略",
                    "runtime_kernel_sandbox_blocks_outside_workspace_write 锁定越权写被拦并保留原因",
                    "runtime_kernel_sandbox_denies_network_and_secret_reads 锁定禁网/密钥目录/内外 .env 行为",
                    "exec_policy_review_allows_denies_asks_and_caches_prefixes 锁定 LLM Ask 审批与 hard_deny 不可翻案",
                    "llm_guardian_timeout_falls_back_to_ask_user 锁定超时降级",
                    "exec_policy_tokenized_matching_blocks_bypass_variants 锁定 tokenized 绕过变体",
                    "run_shell_tool_routes_through_policy_review_and_sandbox 锁定 run_shell 进入 policy_review+sandbox",
                    "mcp_tools_inject_into_agent_tool_list_and_route_calls 锁定 MCP stdio tools/list + tools/call 注入路由",
                    "mcp_reuses_session_for_tool_list_and_multiple_calls 锁定 MCP 长驻 session 与工具列表缓存",
                    "mcp_session_self_heals_after_child_process_exit 锁定 MCP 子进程退出后自愈重启",
                    "mcp_ask_trust_requires_confirmation_and_confirmed_call_runs 锁定 MCP 默认 Ask/确认后执行",
                    "mcp_multi_server_failure_does_not_block_available_server 锁定多 server 降级",
                    "mcp_tool_trace_marks_external_server_source 锁定 MCP trace 来源透明",
                    "tool_level_trace_records_steps_and_redacts_sensitive_args 锁定工具级 trace 与脱敏/tail",
                    "settings_status_exposes_safe_runtime_summary_without_key 锁定 runtime 状态不泄露 key",
                    "codex_capability_audit_reports_prioritized_gaps 锁定审计 schema/gaps/sources",
                    "self_capability_preflight_blocks_unverified_upgrade_claims 锁定不能空口宣称已新增技能",
                    "trace_result_analysis_extracts_verify_and_rollback 锁定结构化 trace 字段",
                    "trace_summary_counts_status_and_recovery_signals 锁定 turn summary",
                    "task_state_records_objective_steps_evidence_and_next_action 锁定任务状态机字段",
                    "task_resume_context_injects_unfinished_state_for_continue_prompts 锁定断点续跑注入",
                    "task_active_lifecycle_reuses_id_and_archives_completed 锁定 active/completed 生命周期",
                    "task_state_accumulates_steps_across_resume_turns 锁定跨轮 steps/evidence/test/rollback 累积",
                    "task_step_timeline_tracks_pending_running_done_error 锁定 step 状态时间线",
                    "tool_result_classifier_assigns_repair_hints 锁定失败分类",
                    "repair_loop_stops_after_repeated_same_priority 锁定死循环防护",
                    "observation_gate_blocks_no_tool_answers_for_executable_tasks 锁定 no-tool 假回答",
                    "completion_gate_blocks_false_finish_after_failed_or_warning_tool 锁定失败后假完成",
                    "evidence_sufficiency_gate_blocks_unsupported_findings 锁定依据不足不能下结论",
                    "replay-ui-browser.mjs 打开真实页面、等待 replayDone、断言 DOM、保存截图证据",
                },
            .rollback = "只读能力,不改系统状态",
            .gold_tests =
                {
                    "file_find_open_l4_status_is_declared",
                    "all_tools_are_registered_in_reliability_capabilities",
                    "tool_registry_covers_declared_tools_and_routes_execution",
                    "cpp_sources_obey_clean_simple_file_size_limit",
                    "runtime_kernel_sandbox_profiles_define_seatbelt_modes",
                    "runtime_kernel_sandbox_blocks_outside_workspace_write",
                    "runtime_kernel_sandbox_denies_network_and_secret_reads",
                    "exec_policy_review_allows_denies_asks_and_caches_prefixes",
                    "llm_guardian_timeout_falls_back_to_ask_user",
                    "exec_policy_tokenized_matching_blocks_bypass_variants",
                    "run_shell_tool_routes_through_policy_review_and_sandbox",
                    "tool_level_trace_records_steps_and_redacts_sensitive_args",
                    "trace_result_analysis_extracts_verify_and_rollback",
                    "trace_summary_counts_status_and_recovery_signals",
                    "task_state_records_objective_steps_evidence_and_next_action",
                    "task_resume_context_injects_unfinished_state_for_continue_prompts",
                    "task_active_lifecycle_reuses_id_and_archives_completed",
                    "task_state_accumulates_steps_across_resume_turns",
                    "task_step_timeline_tracks_pending_running_done_error",
                    "code_rollback_manifest_is_structured_and_traceable",
                    "codex_capability_audit_reports_prioritized_gaps",
                    "self_capability_preflight_blocks_unverified_upgrade_claims",
                    "settings_status_exposes_safe_runtime_summary_without_key",
                    "tool_result_classifier_assigns_repair_hints",
                    "repair_loop_stops_after_repeated_same_priority",
                    "observation_gate_blocks_no_tool_answers_for_executable_tasks",
                    "completion_gate_blocks_false_finish_after_failed_or_warning_tool",
                    "evidence_sufficiency_gate_blocks_unsupported_findings",
                    "ui_browser_replay_is_registered",
                },
            .next = "让 code edit agent loop 消费 step_timeline 自动决定 repair/verify 下一步",
        },
    };
    // The array converts to a span that takes its length from the array's type, so ten rows give a
    // size of 10 with no separate count to update. The span only points at the rows and owns
    // nothing. It stays valid after the return because the array is static; with an ordinary local
    // array it would dangle. All callers share the same constant rows, so one that wants to change
    // an area must work on a copy, as capability_catalogue does by building new objects.
    return rows;
}

} // namespace kelo
