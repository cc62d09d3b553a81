/*
 * Supplies the wording of the self-audit as constant tables, which self_audit.cpp turns into JSON.
 * The tables are private to this file and reach the outside only through the spans and views at
 * the end. Nothing here is measured: the statements about what is done or lacking are fixed text
 * and do not follow changes in the program, unlike the counts that self_audit.cpp takes from the
 * catalogues. When a feature changes, its description has to be edited by hand, often in more than
 * one table.
 */
#include "tool_impls/self_audit_texts.h"

namespace kelo::self_audit_texts {

namespace {

// The array's length is deduced and passes into the span below, so an entry can be added without
// changing a count elsewhere. Each entry is one plain text; the name before the colon is not split
// off as a key.
constexpr std::string_view current_core_done_items[] = {
    "observe gate:可执行任务无工具观察不得直接结束",
    "completion gate:failed/warning 后不得假完成",
    "repair loop brake:同类失败连续 3 次停止空转",
    "task_state/trace/gold cases:每轮有 evidence/summary/resume_decision",
    "settings_status runtime preflight:当前模型/API/路由树可真实读回",
    "browser_observe:通用网页搜索/读取返回 title/final_url/text_excerpt/links/quality",
    "browser_dom_observe:真实 Chrome/Safari DOM 只读观察返回 url/title/text_excerpt/links/quality",
    "evidence_sufficiency_gate:工具观察质量不足或缺来源时不能输出确定结论",
};

// The counterpart of the list above, and the two should agree: browser_dom_observe stands there as
// read-only observation, while browser_dom_action_loop here names the actions still to come.
// Finishing an item means editing both.
constexpr std::string_view remaining_core_engineering_items[] = {
    "stream_commit_protocol:前端流式输出必须是可撤回草稿,gate 通过后才固化",
    "browser_dom_action_loop:Browser/CDP 的 click/type/wait/screenshot 动作工具和 replay(当前只有只读 DOM observe)",
    "desktop_gui_action_loop:截图/OCR/坐标/点击/拖拽/滚动/验证的统一动作 schema",
    "semantic_code_patch:从精确字符串替换升级到 AST/语义 patch 与更广测试白名单",
    "agent_install_discovery:未知 agent 的官网/GitHub/npm/Homebrew 发现、风险确认、安装、启动、健康检查闭环",
    "eval_dataset:把真实失败样本扩到 100+ gold cases,覆盖中文软件和长任务",
};

// Designated initializers must follow the order in which GapRow declares its members. A member
// left out would compile as an empty view and appear as an empty text in the audit. Rows are
// output in the order written: nothing sorts by priority, so the P0 rows come first only because
// they stand first.
constexpr GapRow gap_rows[] = {
    {
        .area = "browser_and_chinese_platforms",
        .codex_standard = "能打开网页/复用会话/观察 DOM 或截图/提取结果/失败时说明登录或反爬边界",
        .kelo_status = "已补 platform_trends/browser_observe/browser_dom_observe,可做公开网页搜索/读取/真实浏览器 DOM 只读观察/质量标记;仍缺 click/type/wait/screenshot 的 CDP action loop",
        .next = "把小红书/B站/微博/抖音做成专用 platform tools + Browser/CDP action replay,禁止模型临时写脆弱 shell",
        .priority = "P0",
    },
    {
        .area = "code_agent_loop",
        .codex_standard = "复杂 repo 多文件修改、运行真实测试、失败后继续定位和修复,证据可回放",
        .kelo_status = "已有 workspace_scan/change_plan/batch_patch/run_tests/repair_plan/code_report,但仍偏精确替换和白名单命令",
        .next = "加入 AST/语义级 patch、更多失败类型、真实前端视觉验收和长任务评分",
        .priority = "P0",
    },
    {
        .area = "computer_use",
        .codex_standard = "能看屏幕并对本地 App 执行点击、输入、滚动、拖拽,行动后截图或状态验证",
        .kelo_status = "有 OCR/capture_screen 和部分 AppleScript,但没有统一 GUI action loop",
        .next = "建立 screenshot->target->action->observe->verify 的 desktop action schema",
        .priority = "P0",
    },
    {
        .area = "model_gateway",
        .codex_standard = "不同模型/工具能力按任务路由,用户可显式启停,实际运行状态可读回",
        .kelo_status = "设置页已有 3 provider 显示、启停、激活和任务树;缺按任务类型的可验证路由回放",
        .next = "把 route_tree 写入每轮 trace,每次模型切换返回 provider/model/engine evidence",
        .priority = "P1",
    },
    {
        .area = "observability_eval",
        .codex_standard = "每步有日志、测试输出、截图/文件证据,可用 gold cases 量化能力",
        .kelo_status = "已有 trace/task_state/gold/replay,但中文软件真实 gold cases 规模还小",
        .next = "把真实用户失败样本转成 gold cases: 小红书、B站、设置页、拖拽、模型切换、长任务续跑",
        .priority = "P1",
    },
};

// The addresses are only printed as part of the audit; the code that builds it does not fetch
// them. The rows keep this order in the output.
constexpr ResearchRow research_rows[] = {
    {
        .lesson = "每个任务在隔离环境中读写文件、运行测试/linters/type checkers,完成后给终端日志和测试输出证据",
        .source = "OpenAI Codex",
        .url = "https://openai.com/index/introducing-codex/",
    },
    {
        .lesson = "桌面 agent 不能只靠文本 shell;需要屏幕感知、点击/拖拽/键盘/滚动等 GUI action 与截图验证",
        .source = "ByteDance UI-TARS / UI-TARS Desktop",
        .url = "https://github.com/bytedance/UI-TARS-desktop",
    },
    {
        .lesson = "国产模型接入要把 function calling、MCP、code interpreter、RAG 和多轮工具调用解析做成稳定协议",
        .source = "Qwen-Agent",
        .url = "https://github.com/QwenLM/Qwen-Agent",
    },
    {
        .lesson = "生产级 agent 需要 workflow、模型网关、RAG、工具、日志观测和持续评估,不是单个聊天窗口",
        .source = "Dify",
        .url = "https://github.com/langgenius/dify",
    },
    {
        .lesson = "网页 agent 需要 Playwright/浏览器状态、可点击元素、截图、会话和认证处理;动态网站不能直接 curl HTML 后回答",
        .source = "browser-use",
        .url = "https://github.com/browser-use/browser-use",
    },
    {
        .lesson = "多 agent 要有 memory、planning、human-in-the-loop、observability、MCP/A2A 和服务化运行",
        .source = "AgentScope",
        .url = "https://github.com/agentscope-ai/agentscope",
    },
};

// These steps overlap with the `next` texts of the gap rows, for example on platform tools, the
// desktop action loop and writing the model route to the trace. The wording is separate, so a
// change of plan has to be made in both places.
constexpr std::string_view recommended_next_actions_items[] = {
    "把 platform_trends 扩成 cn_platform_observe: 小红书/B站/微博/抖音分别有稳定入口、质量标记和登录边界",
    "接入 Browser/CDP 观察工具: open/wait/read_dom/screenshot/click/type,并纳入 replay 证据",
    "把 desktop action loop 结构化: screenshot OCR -> target candidates -> confirm/risk -> action -> verify",
    "把模型路由每轮落 trace,让用户切模型后 Kelo 能证明当前实际使用的是哪条 provider/model",
};

} // namespace

// The schema texts are the `schema` value of each record, version suffix included, so a reader
// that compares them whole sees any edit as a different schema.
const std::string_view reliability_schema = "kelo.reliability.v1";
// Ends in the colon because the filter is joined on with nothing between: the filter "abc" gives
// 未登记能力:abc.
const std::string_view unregistered_capability = "未登记能力:";
const std::string_view gold_schema = "kelo.gold.v1";
const std::string_view unregistered_gold_case = "未登记 gold case:";
const std::string_view audit_schema = "kelo.codex_capability_audit.v1";

const std::string_view baseline = "Codex 入门线 = 真实观察 -> 受控行动 -> 独立验证 -> 失败修复 -> 可追溯证据 -> 简洁交付";
const std::string_view estimate_to_table_stakes =
    "约 2-4 周工程量可到 Codex 入门桌面 agent 底线;约 2-3 个月才可能接近稳定完全体";
// A fixed text that the counting never sees: although it contains "L4", it adds nothing to
// `l4_progress`, which looks only at the capability elements.
const std::string_view readiness_level = "L3.5 -> L4-progress";
const std::string_view main_risk =
    "目前核心仍偏规则+工具门禁,还不是完整 planner/executor/verifier 分层内核;最危险的是动态网页/桌面 GUI 和未知 agent 安装部署。";
// A span owns nothing. The arrays above have static storage, so these views hold for the whole
// run, and each takes its length from its array, here 8. All are set up from constants at compile
// time, so even static initializers in other files may read them.
const std::span<const std::string_view> current_core_done = current_core_done_items;
const std::span<const std::string_view> remaining_core_engineering = remaining_core_engineering_items;
const std::span<const GapRow> gaps = gap_rows;
const std::span<const ResearchRow> github_research = research_rows;
const std::span<const std::string_view> recommended_next_actions = recommended_next_actions_items;

} // namespace kelo::self_audit_texts
