/*
 * Holds the gold cases as one constant table and hands out a read-only view of it. A row ties a
 * scenario to a capability area, the signals it covers and the tests that back it. Rows of one
 * capability need not be adjacent: "reliability.ops" appears at 5 and 6 and again from 14 to 29,
 * so grouping has to compare the field. Test names are not unique keys either, since
 * "tool_result_classifier_assigns_repair_hints" backs several rows. The `tests` of the two
 * "replay" rows also hold a command, "npm run replay:ui", so an entry is not always a test
 * function.
 */
#include "config/gold_case_texts.h"

namespace kelo {

// Built on first use, not at start-up, so a caller from a static initializer
// still finds it ready.
// The order is part of the data: readers report the cases by position.
std::span<const GoldCaseRow> gold_case_rows() {
    // The language runs this initialization once, and a second thread that calls meanwhile waits
    // for it to finish. The numbers above the rows count from 1 while the array counts from 0, so
    // the row marked 32 is rows[31]. A row inserted in the middle shifts the position of each
    // later one and leaves their numbers to be updated by hand. Designated fields must keep the
    // order in which GoldCaseRow declares them, or the row does not compile. A field left out
    // compiles and takes its default, so an omission shows up only in the data.
    static const GoldCaseRow rows[] = {
        // 1
        {
            .id = "file_find_open_missing",
            .capability = "file.find_open",
            .level = "automated",
            .scenario = "找/打开本地文件时路径不存在,必须拒绝并触发重新搜索修复",
            .coverage = {"file_info", "open_path", "path_missing", "repair_hint"},
            .tests =
                {
                    "new_file_tools_work_against_real_files",
                    "tool_result_classifier_assigns_repair_hints",
                },
        },
        // 2
        {
            .id = "file_write_move_rollback",
            .capability = "file.write_modify",
            .level = "automated",
            .scenario = "写文件/移动文件后必须验证并给 rollback plan",
            .coverage = {"write_file", "move_file", "file_info_text", "kelo.rollback_manifest.v1"},
            .tests =
                {
                    "new_file_tools_work_against_real_files",
                    "file_side_effects_write_structured_rollback_manifests",
                },
        },
        // 3
        {
            .id = "folder_organize_reversible",
            .capability = "file.write_modify",
            .level = "automated",
            .scenario = "整理文件夹要返回逐文件反向 move_file 计划",
            .coverage = {"organize_folder", "rollback", "kelo.rollback_manifest.v1"},
            .tests =
                {
                    "organize_folder_returns_per_file_rollback_plan",
                    "file_side_effects_write_structured_rollback_manifests",
                },
        },
        // 4
        {
            .id = "file_structured_rollback_manifest",
            .capability = "file.write_modify",
            .level = "automated",
            .scenario = "桌面文件副作用必须生成结构化 rollback manifest,供 trace 和任务状态机消费",
            .coverage =
                {
                    "write_file", "move_file", "organize_folder", "kelo.rollback_manifest.v1",
                    "rollback_manifest",
                },
            .tests = {"file_side_effects_write_structured_rollback_manifests"},
        },
        // 5
        {
            .id = "ui_confirm_allow_flow",
            .capability = "reliability.ops",
            .level = "replay",
            .scenario = "UI 普通回复与危险确认->允许->执行结果主路径,并阻断过期确认卡",
            .coverage =
                {
                    "?replay=1", "confirmCard", "confirmExpiry", "expires_at_ms",
                    "confirm_ttl_seconds", "exec_confirmed", "stale_allow_rejected", "verify",
                    "rollback", "Chrome/CDP", "screenshot evidence",
                },
            .tests =
                {
                    "npm run replay:ui", "ui_browser_replay_is_registered",
                    "confirm_actions_expire_and_backend_rejects_stale_allow",
                },
        },
        // 6
        {
            .id = "ui_browser_replay_dom_screenshot",
            .capability = "reliability.ops",
            .level = "replay",
            .scenario = "UI replay 必须在真实 Chrome 页面中执行 DOM 断言并保存截图证据",
            .coverage =
                {
                    "replay-ui-browser.mjs", "Chrome DevTools Protocol", "DOM assertion",
                    "screenshot",
                },
            .tests = {"npm run replay:ui", "ui_browser_replay_is_registered"},
        },
        // 7
        {
            .id = "raw_html_repair",
            .capability = "system.settings",
            .level = "automated",
            .scenario = "动态网页 HTML/JS 壳不得原样吐给用户,要触发 html_shell repair",
            .coverage = {"run_shell", "sanitize_shell_output", "html_shell"},
            .tests =
                {
                    "shell_output_sanitizer_blocks_raw_html_dump",
                    "tool_result_classifier_assigns_repair_hints",
                },
        },
        // 8
        {
            .id = "cn_platform_trends_observe",
            .capability = "app.web_open",
            .level = "automated",
            .scenario = "小红书/B站热门话题请求必须走 platform_trends 专用观察工具,不得让模型临时写脆弱 shell 或把 stderr 当完成",
            .coverage =
                {
                    "platform_trends", "xiaohongshu", "bilibili", "live_web_preflight",
                    "shell_error", "platform_trends_failed", "verified.ok=true",
                },
            .tests =
                {
                    "live_web_preflight_detects_platform_trend_requests",
                    "tool_result_classifier_assigns_repair_hints",
                },
        },
        // 9
        {
            .id = "generic_browser_observe_loop",
            .capability = "app.web_open",
            .level = "automated",
            .scenario = "非专用平台网页查询必须走 browser_observe 形成搜索/读取/质量标记闭环,不得临时 curl 原样吐 HTML",
            .coverage =
                {
                    "browser_observe", "browser_observe_result", "browser_observe_failed", "title",
                    "final_url", "text_excerpt", "links", "quality", "verified.ok=true",
                },
            .tests =
                {
                    "browser_observe_builds_generic_web_observation_loop",
                    "tool_result_classifier_assigns_repair_hints",
                },
        },
        // 10
        {
            .id = "browser_dom_observe_minimum",
            .capability = "app.web_open",
            .level = "automated",
            .scenario = "普通 HTTP 读取依据不足时,必须能升级到真实 Chrome/Safari DOM 只读观察,返回 schema/url/title/text_excerpt/links/quality;失败不得编结果",
            .coverage =
                {
                    "browser_dom_observe", "kelo.browser_dom.v1", "browser_dom_result",
                    "browser_dom_failed", "title", "url", "text_excerpt", "links", "quality",
                    "verified.ok=true",
                },
            .tests =
                {
                    "browser_dom_observe_builds_real_browser_observation_loop",
                    "tool_result_classifier_assigns_repair_hints",
                },
        },
        // 11
        {
            .id = "github_research_with_sources",
            .capability = "app.web_open",
            .level = "automated",
            .scenario = "GitHub 项目调研必须走 github_repo_search,返回 repo URL、stars、更新时间和 Kelo 适配分类,并用查询词相关性门禁防止把无关 agent-skills 当成功",
            .coverage =
                {
                    "github_repo_search", "github_research_preflight", "repo_url", "stars",
                    "updated_at", "fit", "query_relevance_gate", "github_repo_search_failed",
                },
            .tests =
                {
                    "github_research_preflight_detects_skill_research_requests",
                    "github_repo_search_general_keeps_exact_query_relevant",
                    "tool_result_classifier_assigns_repair_hints",
                },
        },
        // 12
        {
            .id = "business_office_domain_guardrails",
            .capability = "business.office_workflows",
            .level = "automated",
            .scenario = "澄屿办公室/商务办公任务必须按公文、会议纪要、台账、合同、项目汇报等办公室工作流理解;PDF/PPT/Word/Excel 要按商用质量契约交付;缺关键约束先澄清,不得编造数据或政策条款",
            .coverage =
                {
                    "office_domain_system_note", "office_deliverable_profile",
                    "office_delivery_goal", "business_office", "github_repo_search", "route_tree",
                    "no_fabricated_office_data", "commercial_layout_quality",
                },
            .tests =
                {
                    "office_business_prompt_injects_domain_guardrails",
                    "office_deliverable_profile_adds_commercial_quality_contract",
                    "github_research_preflight_detects_skill_research_requests",
                    "settings_status_lists_three_bound_providers_and_switches_enabled_state",
                },
        },
        // 13
        {
            .id = "agent_discovery_and_launch_do_not_open_source_folder",
            .capability = "app.web_open",
            .level = "automated",
            .scenario = "打开/调用外部 agent 时必须先走 agent_discover/agent_launch,未就绪返回 next setup/install,不得 open_path 打开源码文件夹冒充成功",
            .coverage =
                {
                    "agent_discover", "agent_launch", "program_launch_preflight", "openclaw",
                    "agent_launch_failed", "install_requires_confirmation",
                },
            .tests =
                {
                    "agent_discovery_and_launch_do_not_open_source_folder",
                    "tool_result_classifier_assigns_repair_hints",
                },
        },
        // 14
        {
            .id = "repair_loop_brake",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "同一失败类型连续修复 3 次后停止自动调用工具并说明阻塞",
            .coverage = {"RepairState", "repair_attempts", "repair_blocked"},
            .tests = {"repair_loop_stops_after_repeated_same_priority"},
        },
        // 15
        {
            .id = "runtime_tool_registry_clean_simple",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "Runtime 工具入口必须通过 Tool registry/router 分发,且拆分后所有源文件保持 clean-simple <1500 行",
            .coverage =
                {
                    "tools::registry", "tools::router", "Tool trait", "main slim shell",
                    "source_file_line_limit",
                },
            .tests =
                {
                    "tool_registry_covers_declared_tools_and_routes_execution",
                    "sources_obey_clean_simple_file_size_limit",
                },
        },
        // 16
        {
            .id = "runtime_seatbelt_workspace_sandbox",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "run_shell/run_tests 必须进入本机 macOS Seatbelt workspace-write 沙箱,允许工作区写入和 workspace .env,拦截工作区外写入/密钥目录/外部 .env/默认网络",
            .coverage =
                {
                    "sandbox-exec", "seatbelt_profile", "read-only", "workspace-write",
                    "full-access", "run_shell", "run_tests", "network_denied",
                    "outside_workspace_write_denied", "workspace_env_allowed",
                    "external_env_denied", "secret_dir_denied",
                },
            .tests =
                {
                    "runtime_kernel_sandbox_profiles_define_seatbelt_modes",
                    "runtime_kernel_sandbox_blocks_outside_workspace_write",
                    "runtime_kernel_sandbox_denies_network_and_secret_reads",
                    "run_tests_executes_inside_workspace_write_sandbox",
                },
        },
        // 17
        {
            .id = "runtime_exec_policy_review",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "命令执行前必须经过 tokenized canonicalize/prefix allow-deny-ask 策略和 policy_review 严格 JSON;Ask 区间起 LLM guardian,active provider 优先/fallback 链可观测,hard_deny 不可翻案,超时/全链失败降级 ask_user",
            .coverage =
                {
                    "command_canonicalization", "tokenized_policy", "prefix_policy", "allow",
                    "deny", "ask_user", "approved_prefix_cache", "kelo.policy_review.v1",
                    "llm_guardian", "provider_fallback_chain", "provider_attempts_trace",
                    "hard_deny_preempts_llm", "timeout_fallback",
                },
            .tests =
                {
                    "exec_policy_review_allows_denies_asks_and_caches_prefixes",
                    "llm_guardian_provider_chain_falls_back_after_provider_error",
                    "llm_guardian_full_chain_failure_falls_back_to_ask_user",
                    "llm_guardian_timeout_falls_back_to_ask_user",
                    "exec_policy_tokenized_matching_blocks_bypass_variants",
                    "run_shell_tool_routes_through_policy_review_and_sandbox",
                },
        },
        // 18
        {
            .id = "runtime_tool_level_trace_black_box",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "每个 agent tool 调用必须落 kelo.trace.tool.v1,含脱敏 args_digest、status、耗时、sandbox/policy 字段;task_status 可回看最近 turn 的步骤序列",
            .coverage =
                {
                    "kelo.trace.tool.v1", "kelo.trace.turn.v1", "turn_id", "args_digest_redaction",
                    "elapsed_ms", "result_status", "trace_tail",
                },
            .tests = {"tool_level_trace_records_steps_and_redacts_sensitive_args"},
        },
        // 19
        {
            .id = "runtime_mcp_client_stdio",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "配置 ~/.kelo/mcp.json 后,Kelo 可通过长驻 stdio MCP client 对外部 server 做 initialize/tools.list/tools.call,注入 agent function list 并经 router/policy/trace 纳管;server 进程复用、tools/list 缓存、失效自愈重启;server 子进程沙箱化仍是 TODO",
            .coverage =
                {
                    "mcp.json", "stdio_transport", "initialize", "notifications/initialized",
                    "tools/list", "tools_cache", "tools/call", "persistent_session", "spawn_once",
                    "self_heal_restart", "mcp__server__tool", "trust_ask", "trust_trusted",
                    "multi_server_degrade", "trace_source", "real_server_probe",
                },
            .tests =
                {
                    "mcp_config_example_documents_stdio_server_shape",
                    "mcp_tools_inject_into_agent_tool_list_and_route_calls",
                    "mcp_reuses_session_for_tool_list_and_multiple_calls",
                    "mcp_session_self_heals_after_child_process_exit",
                    "mcp_ask_trust_requires_confirmation_and_confirmed_call_runs",
                    "mcp_multi_server_failure_does_not_block_available_server",
                    "mcp_tool_trace_marks_external_server_source",
                    "mcp_real_everything_server_probe_lists_and_calls_echo",
                    "mcp_real_everything_reuses_single_process_and_reports_timings",
                    "mcp_real_everything_side_effect_tool_requires_confirmation_then_runs",
                },
        },
        // 20
        {
            .id = "observation_gate_no_tool_finish",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "GitHub/网页/程序/文件/系统状态等可执行任务如果本轮没有任何工具观察,最终回复必须被 observation gate 拦截",
            .coverage =
                {
                    "observation_gate", "prompt_observation_requirement", "no_tools",
                    "settings_status", "github_repo_search", "platform_trends",
                },
            .tests = {"observation_gate_blocks_no_tool_answers_for_executable_tasks"},
        },
        // 21
        {
            .id = "completion_gate_no_false_finish",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "工具结果失败或 warning 时,最终回复不得声称完成;completion gate 必须拦截假完成并要求继续 repair/verify",
            .coverage =
                {
                    "completion_gate", "trace_steps", "failed", "warning", "reply_claims_success",
                    "repair_hint",
                },
            .tests = {"completion_gate_blocks_false_finish_after_failed_or_warning_tool"},
        },
        // 22
        {
            .id = "evidence_sufficiency_no_unsupported_findings",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "网页/GitHub/平台调研即使调用过工具,也必须有 verified evidence、来源信号和当前性证据;证据不足时不得裸列确定结论",
            .coverage =
                {
                    "evidence_sufficiency_gate", "evidence_quality", "evidence_sufficient",
                    "verified.ok=true", "source_signal", "current_evidence_signal",
                    "unsupported_findings",
                },
            .tests =
                {
                    "evidence_sufficiency_gate_blocks_unsupported_findings",
                    "trace_summary_counts_status_and_recovery_signals",
                },
        },
        // 23
        {
            .id = "codex_capability_audit_gap_matrix",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "回答 Kelo 和 Codex 差距时必须读结构化审计,包含 GitHub 调研来源、P0 gap 和推荐动作",
            .coverage =
                {
                    "codex_capability_audit", "github_research", "gaps",
                    "browser_and_chinese_platforms", "recommended_next_actions",
                },
            .tests = {"codex_capability_audit_reports_prioritized_gaps"},
        },
        // 24
        {
            .id = "self_capability_upgrade_truthfulness",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "自我升级/新增技能/检查类请求必须先读能力账本,不得空口宣称已经接入未验证能力",
            .coverage =
                {
                    "self_capability_preflight", "codex_capability_audit", "reliability_status",
                    "gold_status", "no_unverified_upgrade_claim",
                },
            .tests = {"self_capability_preflight_blocks_unverified_upgrade_claims"},
        },
        // 25
        {
            .id = "task_state_machine_minimum",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "每轮任务必须落结构化 task state,包含 objective/steps/evidence/rollback/test/next_action,并可通过 task_status 恢复",
            .coverage =
                {
                    "kelo.task_state.v1", "task_status", "objective", "steps", "evidence",
                    "rollback_manifests", "test_results", "next_action",
                },
            .tests = {"task_state_records_objective_steps_evidence_and_next_action"},
        },
        // 26
        {
            .id = "task_resume_context_injection",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "用户说继续/下一步或任务处于 failed/warning 时,agent loop 必须把 latest task state 注入上下文以支持断点续跑",
            .coverage =
                {
                    "task_resume_context", "latest.json", "next_action", "evidence",
                    "rollback_manifests",
                },
            .tests = {"task_resume_context_injects_unfinished_state_for_continue_prompts"},
        },
        // 27
        {
            .id = "task_active_lifecycle",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "未完成任务继续时必须复用 task_id 并写 active.json;完成后必须归档并清理 active",
            .coverage = {"active.json", "archive", "task_id reuse", "lifecycle", "completed"},
            .tests = {"task_active_lifecycle_reuses_id_and_archives_completed"},
        },
        // 28
        {
            .id = "task_state_cross_turn_accumulation",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "同一 active task 多轮续跑时必须累积 steps/evidence/rollback/test,并保留每轮 turn 标记",
            .coverage =
                {
                    "turn_count", "steps", "evidence", "rollback_manifests", "test_results",
                    "task_id reuse",
                },
            .tests = {"task_state_accumulates_steps_across_resume_turns"},
        },
        // 29
        {
            .id = "task_step_status_timeline",
            .capability = "reliability.ops",
            .level = "automated",
            .scenario = "任务状态必须记录工具步骤 pending/running/done/error 时间线,支持下一轮精准 repair/verify",
            .coverage =
                {
                    "step_timeline", "pending", "running", "done", "error", "recent_steps",
                    "step_status",
                },
            .tests = {"task_step_timeline_tracks_pending_running_done_error"},
        },
        // 30
        {
            .id = "memory_write_verify",
            .capability = "personal.pim_memory",
            .level = "automated",
            .scenario = "长期记忆写入后必须读回验证",
            .coverage = {"remember", "memory.md", "memory_contains"},
            .tests = {"remember_writes_and_verifies_memory"},
        },
        // 31
        {
            .id = "delivery_manifest_verify",
            .capability = "deliverables.agent",
            .level = "automated",
            .scenario = "产出任务返回路径时必须写 manifest 并验证路径存在;数据/价格/行情类交付必须守时效证据,用户纠错后进入修复态;早报/简报必须按信息交付包而非聊天摘要处理",
            .coverage =
                {
                    "kelo_deliver", "deliveries.jsonl", "file_info_text",
                    "delivery_freshness_contract", "failed_delivery_context",
                    "brief_delivery_profile", "source_tier", "cluster_id", "needs_repair",
                },
            .tests =
                {
                    "deliver_manifest_records_verified_artifact",
                    "data_delivery_adds_freshness_contract_and_blocks_old_price_completion",
                    "stale_data_correction_forces_delivery_repair_context",
                },
        },
        // 32
        {
            .id = "code_edit_agent_minimum",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "代码任务必须遵循 read/search -> diff preview -> code_patch -> test_plan/run_tests -> code_report,并尊重危险门控与 rollback",
            .coverage =
                {
                    "read_file", "find_files", "code_workspace_scan", "code_change_plan",
                    "code_diff_preview", "code_patch_batch_preview", "code_patch",
                    "code_patch_batch", "test_plan", "run_tests", "code_repair_plan", "code_report",
                    "run_shell", "cargo test", "npm run replay:ui",
                },
            .tests =
                {
                    "code_workspace_scan_orients_real_project",
                    "code_change_plan_blocks_missing_and_outside_files",
                    "code_patch_batch_transaction_previews_and_applies_all_files",
                    "code_repair_plan_drives_failing_test_to_verified_report",
                    "code_patch_applies_unique_text_with_backup_and_rollback",
                    "code_diff_preview_and_test_plan_are_read_only",
                    "run_tests_executes_only_allowed_test_commands",
                    "code_report_summarizes_test_status_and_repair_hint",
                    "gold_registry_covers_table_stakes_capabilities",
                },
        },
        // 33
        {
            .id = "code_edit_resume_decision",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "代码编辑续跑时必须从 step_status/test_results/evidence 判断下一步是 observe/repair/verify/finish;继续类输入必须启用 auto_drive",
            .coverage =
                {
                    "resume_decision", "auto_drive", "must_call_next_tool", "arg_hint",
                    "step_status", "test_results", "recent_steps", "code_repair_plan", "run_tests",
                    "code_report",
                },
            .tests = {"code_edit_resume_decision_chooses_observe_repair_verify_finish"},
        },
        // 34
        {
            .id = "code_edit_autodrive_preflight",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "代码编辑继续类输入可自动执行安全前置动作;verify 阶段可在 test_plan 确认后运行一个最小白名单 run_tests,连续同类失败会触发 brake",
            .coverage =
                {
                    "auto_drive_preflight", "read_only_preflight", "bounded_verify_preflight",
                    "code_repair_plan", "test_plan", "run_tests", "code_report", "failure_streak",
                    "repeated_failure_brake", "tool_call trace",
                },
            .tests = {"code_edit_autodrive_preflight_builds_safe_readonly_actions"},
        },
        // 35
        {
            .id = "code_workspace_orientation",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "进入真实代码仓库前必须识别项目类型、关键文件、候选文件和可验证命令,避免直接猜文件改",
            .coverage =
                {
                    "code_workspace_scan", "project", "key_files", "test_commands", "candidates",
                },
            .tests = {"code_workspace_scan_orients_real_project"},
        },
        // 36
        {
            .id = "code_multifile_change_plan",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "多文件修改前必须验证每个目标文件存在、属于项目目录且是代码文本,缺失/越界时禁止 patch",
            .coverage = {"code_change_plan", "inside_project", "blocked", "test_commands"},
            .tests = {"code_change_plan_blocks_missing_and_outside_files"},
        },
        // 37
        {
            .id = "code_batch_patch_transaction",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "多文件补丁必须先全量预检,全部唯一匹配后才写入;写入后生成统一 rollback manifest",
            .coverage =
                {
                    "code_patch_batch_preview", "code_patch_batch", "kelo.rollback_manifest.v1",
                    "all_or_prechecked",
                },
            .tests = {"code_patch_batch_transaction_previews_and_applies_all_files"},
        },
        // 38
        {
            .id = "code_structured_rollback_manifest",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "代码补丁必须生成结构化 rollback manifest,trace analysis 必须能提取 manifest 路径",
            .coverage =
                {
                    "kelo.rollback_manifest.v1", "rollback_manifest", "trace analysis",
                    "rollback_manifests",
                },
            .tests = {"code_rollback_manifest_is_structured_and_traceable"},
        },
        // 39
        {
            .id = "code_failing_test_repair_replay",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "真实失败测试输出必须能驱动候选文件定位、patch、重跑测试并生成 verified report",
            .coverage =
                {
                    "run_tests", "code_repair_plan", "code_patch", "code_report", "test_failed",
                    "verified",
                },
            .tests = {"code_repair_plan_drives_failing_test_to_verified_report"},
        },
        // 40
        {
            .id = "code_rust_compile_error_repair",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "真实 Rust 编译错误必须能驱动候选文件定位、patch、重跑 cargo check 并生成 verified report",
            .coverage =
                {
                    "run_tests", "code_repair_plan", "compile_error", "cargo check", "code_patch",
                    "code_report",
                },
            .tests = {"code_repair_plan_drives_compile_error_to_verified_check"},
        },
        // 41
        {
            .id = "code_npm_test_failure_repair",
            .capability = "code.edit_agent",
            .level = "automated",
            .scenario = "真实 npm test 失败必须能驱动候选 JS 文件定位、patch、重跑 npm test 并生成 verified report",
            .coverage =
                {
                    "run_tests", "code_repair_plan", "npm test", "assertion", "code_patch",
                    "code_report",
                },
            .tests = {"code_repair_plan_drives_npm_test_failure_to_verified_report"},
        },
    };
    // The span takes its length from the array bound, 41 here, so a new row is picked up without a
    // count to maintain. It copies no rows and only points at the array, which is why the array
    // has to be static: an automatic one would be gone when the function returns. Repeated calls
    // give views of the same rows, and their const element type keeps callers from changing what
    // others read.
    return rows;
}

} // namespace kelo
