// The 46 built-in tool definitions offered to the model, as literal data.
// Texts are raw literals so that every byte stands exactly as it is sent.
#include "tools/tool_catalogue_texts.h"

namespace kelo::catalogue {
namespace {

// The fields of one element of a patch batch.
constexpr std::string_view patch_fields[] = {"path", "old_text", "new_text"};

// 1. list_dir
constexpr std::string_view list_dir_description =
    R"kelo(列出某目录里的文件(只读,安全)。批量处理文件前先用它看真实有哪些文件。)kelo";
// Each row becomes one property of the tool's schema. A field that a row leaves out keeps its
// default, so without an allowed list property_schema writes no enum. The arrays have static
// storage, which lets the constexpr tools table at the end refer to them.
constexpr ParameterEntry list_dir_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(目录绝对路径,如 /Users/uvo/Desktop)kelo"},
};
// The names must match the parameter names above letter for letter. Nothing compares the two
// lists, so a misspelt name would reach the model as a required property that the schema does not
// describe.
constexpr std::string_view list_dir_required[] = {"path"};

// 2. read_file
constexpr std::string_view read_file_description =
    R"kelo(读取一个文本文件的内容(只读,最多前 8000 字)。需要看文件里写了什么、据此回答或处理时用。)kelo";
// The limit of 8000 characters stands only in the description. There is no offset or length
// parameter, so the model has no way to ask for a later part of a long file.
constexpr ParameterEntry read_file_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(文件绝对路径)kelo"},
};
constexpr std::string_view read_file_required[] = {"path"};

// 3. find_files
constexpr std::string_view find_files_description =
    R"kelo(在指定文件夹下按文件名关键词递归搜索(只读)。要在某个目录里找文件时用;全局找仍用 search_files。)kelo";
// The description sends searches that are not tied to a folder to search_files, so renaming that
// tool means changing this text as well.
constexpr ParameterEntry find_files_parameters[] = {
    {.name = "dir", .type = ParameterType::String,
     .description = R"kelo(从哪个目录开始找,绝对路径)kelo"},
    {.name = "keyword", .type = ParameterType::String,
     .description = R"kelo(文件名包含的关键词)kelo"},
};
// The folder is required along with the keyword: the schema offers no starting folder of its own,
// and a search without one belongs to search_files.
constexpr std::string_view find_files_required[] = {"dir", "keyword"};

// 4. file_info
constexpr std::string_view file_info_description =
    R"kelo(检查一个文件或文件夹是否存在,并返回类型、大小、修改时间等信息(只读)。打开不确定路径前用它做验证。)kelo";
// The path may name a file or a folder, while read_file speaks of a text file alone. The
// description asks the model to make this check before it opens a path it is unsure of.
constexpr ParameterEntry file_info_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(文件或文件夹绝对路径)kelo"},
};
constexpr std::string_view file_info_required[] = {"path"};

// 5. reliability_status
constexpr std::string_view reliability_status_description =
    R"kelo(查看 Kelo 当前可靠性能力账本(只读)。用于回答自身进度、L4 能力、某条闭环是否已有 observe/verify/rollback/test。)kelo";
// The capability is optional, and the tool's entry says Required::Absent, so its schema has no
// "required" key and {} is a complete call. The description promises all registered capabilities
// in that case.
constexpr ParameterEntry reliability_status_parameters[] = {
    {.name = "capability", .type = ParameterType::String,
     .description = R"kelo(可选能力名,如 file.find_open;不填返回全部已登记能力)kelo"},
};

// 6. gold_status
constexpr std::string_view gold_status_description =
    R"kelo(查看 Kelo 上牌桌 gold cases 覆盖表(只读)。用于评估是否具备 Codex 级基本能力、哪些真实场景已有测试/replay。)kelo";
// Works like reliability_status: leaving case_id out asks for every case, and the tool's entry is
// Required::Absent to match.
constexpr ParameterEntry gold_status_parameters[] = {
    {.name = "case_id", .type = ParameterType::String,
     .description = R"kelo(可选 gold case id;不填返回全部)kelo"},
};

// 7. codex_capability_audit
constexpr std::string_view codex_capability_audit_description =
    R"kelo(查看 Kelo 对标 Codex 的结构化能力审计(只读)。用于回答“和 Codex 差在哪里”“下一步优化方向”“中文软件/网页 agent 能力怎么补”。)kelo";

// 8. settings_status
constexpr std::string_view settings_status_description =
    R"kelo(读取 Kelo 当前 API 接入、启用状态、当前模型和模型任务路由树(只读,不返回明文 API key)。用于回答“现在用哪个模型/接了几个 API/当前模型任务分配”。)kelo";

// 9. github_repo_search
constexpr std::string_view github_repo_search_description =
    R"kelo(搜索 GitHub 真实仓库并返回 URL、stars、更新时间、语言、描述和 Kelo 适配分类。用于找 skills、agent 能力、中文软件生态、MCP/浏览器/桌面自动化项目时;不要凭空列项目。)kelo";
// These become the "enum" of topic in this order. A new topic has to be added here before the
// schema lets the model choose it.
constexpr std::string_view github_repo_search_topic_values[] = {
    "agent_skills", "china_software", "business_office", "browser_agent", "desktop_agent", "code_agent", "general"};
// The 8 for limit is known to the model from the description only. property_schema writes no
// "default", "minimum" or "maximum", so a limit that is left out is simply missing from the
// arguments.
constexpr ParameterEntry github_repo_search_parameters[] = {
    {.name = "query", .type = ParameterType::String,
     .description = R"kelo(搜索关键词或用户原始需求)kelo"},
    {.name = "topic", .type = ParameterType::String,
     .description = R"kelo(调研方向)kelo",
     .allowed = github_repo_search_topic_values},
    {.name = "limit", .type = ParameterType::Integer,
     .description = R"kelo(最多返回多少个仓库,默认 8)kelo"},
};
// Topic and limit are left out on purpose of the schema: {"query":"browser automation"} is a
// complete call.
constexpr std::string_view github_repo_search_required[] = {"query"};

// 10. browser_observe
constexpr std::string_view browser_observe_description =
    R"kelo(通用网页观察工具:打开/搜索/读取公开网页,返回标题、正文摘要、链接候选、来源 URL 和质量标记。用于非专用平台的网页查询,不要用临时 shell 原样抓 HTML。)kelo";
// What each mode means is explained in the description of the mode parameter below, so a value
// added or renamed here needs its explanation changed there too.
constexpr std::string_view browser_observe_mode_values[] = {
    "read", "search", "open"};
// No parameter is required, because url and query stand in for each other: the description says
// that a public web search is made when url is missing. The schema cannot show that link, so the
// texts carry it.
constexpr ParameterEntry browser_observe_parameters[] = {
    {.name = "url", .type = ParameterType::String,
     .description = R"kelo(可选:要读取或打开的 http/https URL)kelo"},
    {.name = "query", .type = ParameterType::String,
     .description = R"kelo(可选:搜索关键词或用户原始需求;没给 url 时会做公开网页搜索)kelo"},
    {.name = "mode", .type = ParameterType::String,
     .description = R"kelo(read=读取 URL,search=公开搜索,open=打开 URL 后读取)kelo",
     .allowed = browser_observe_mode_values},
    {.name = "limit", .type = ParameterType::Integer,
     .description = R"kelo(最多返回多少个链接/候选,默认 8)kelo"},
};

// 11. browser_dom_observe
constexpr std::string_view browser_dom_observe_description =
    R"kelo(真实浏览器 DOM 观察工具(只读,当前主要支持 macOS Chrome/Safari):打开或读取当前页面,提取 title/url/text_excerpt/links/quality。用于动态网页、需要浏览器会话或普通 HTTP 读取依据不足时;失败必须返回 browser_dom_failed,不要编结果。)kelo";
// "auto" is an ordinary enum value, so the model may send it or leave the field out; the
// description gives it as the default and explains it as Chrome first, then Safari.
constexpr std::string_view browser_dom_observe_browser_values[] = {
    "auto", "chrome", "safari"};
// A missing url means something else here than in browser_observe: the tab in front is read, and
// no search is made. The stated default for limit is also different, 12 links instead of 8.
constexpr ParameterEntry browser_dom_observe_parameters[] = {
    {.name = "url", .type = ParameterType::String,
     .description = R"kelo(可选:要在真实浏览器打开并观察的 http/https URL;不填则读取当前前台浏览器标签页)kelo"},
    {.name = "browser", .type = ParameterType::String,
     .description = R"kelo(默认 auto;优先 Chrome,失败再试 Safari)kelo",
     .allowed = browser_dom_observe_browser_values},
    {.name = "limit", .type = ParameterType::Integer,
     .description = R"kelo(最多提取多少个链接,默认 12)kelo"},
};

// 12. task_status
constexpr std::string_view task_status_description =
    R"kelo(查看最近一次任务状态机记录(只读)。用于恢复长任务、查看 objective/steps/evidence/rollback/test/next_action/resume_decision。)kelo";

// 13. write_file
constexpr std::string_view write_file_description =
    R"kelo(把内容写入一个文件(会覆盖原内容)。新建文本文件、把内容保存成文件时用。会改磁盘,执行前会让用户确认。)kelo";
// The content replaces the whole file, as the description warns. Changing a part of an existing
// file is the work of code_patch, which takes the old and the new fragment.
constexpr ParameterEntry write_file_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(文件绝对路径)kelo"},
    {.name = "content", .type = ParameterType::String,
     .description = R"kelo(要写入的完整内容)kelo"},
};
// Content is required even for an empty file: the model then has to send "" and cannot just leave
// it out.
constexpr std::string_view write_file_required[] = {"path", "content"};

// 14. move_file
constexpr std::string_view move_file_description =
    R"kelo(移动或重命名文件/文件夹(从 from 到 to)。会改磁盘,执行前会让用户确认。)kelo";
// A rename is a move within one folder, for example from /a/x.txt to /a/y.txt. The text for the
// target ends in a parenthesis of its own, so two stand before kelo: the first belongs to the
// text, the second ends the raw literal.
constexpr ParameterEntry move_file_parameters[] = {
    {.name = "from", .type = ParameterType::String,
     .description = R"kelo(原绝对路径)kelo"},
    {.name = "to", .type = ParameterType::String,
     .description = R"kelo(目标绝对路径(重命名就是同目录换名字))kelo"},
};
constexpr std::string_view move_file_required[] = {"from", "to"};

// 15. code_patch
constexpr std::string_view code_patch_description =
    R"kelo(代码编辑专用补丁:在单个文本文件中把 old_text 精确替换为 new_text。会先备份、写后验证并返回 rollback plan。会改磁盘,执行前会让用户确认。)kelo";
// The description demands that old_text occur exactly once in the file. In a file with "a = 1" and
// "b = 1" the fragment "= 1" occurs twice, so the model has to send the longer "a = 1" to name one
// place.
constexpr ParameterEntry code_patch_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(要修改的代码文件绝对路径)kelo"},
    {.name = "old_text", .type = ParameterType::String,
     .description = R"kelo(必须在文件中唯一存在的原始文本片段)kelo"},
    {.name = "new_text", .type = ParameterType::String,
     .description = R"kelo(替换后的文本片段)kelo"},
};
// New_text is required too, so a deletion is written as an explicit empty string and cannot be
// confused with a forgotten argument.
constexpr std::string_view code_patch_required[] = {"path", "old_text", "new_text"};

// 16. code_patch_batch
constexpr std::string_view code_patch_batch_description =
    R"kelo(多文件代码补丁事务:一次应用多个精确替换。会先全量预检、逐文件备份、写后验证并返回统一 rollback manifest。会改磁盘,执行前会让用户确认。)kelo";
// ItemSchema::Object makes item_schema describe each element as an object whose properties are the
// patch_fields, all of them strings. That item schema has no "required" list, so the description
// is what tells the model that each patch holds all three fields.
constexpr ParameterEntry code_patch_batch_parameters[] = {
    {.name = "patches", .type = ParameterType::Array,
     .description = R"kelo(补丁列表,每项包含 path/old_text/new_text)kelo",
     .items = ItemSchema::Object,
     .item_fields = patch_fields},
};
// Names of the top level only: the fields within a patch are not listed here, since definition
// writes this list beside the tool's own properties.
constexpr std::string_view code_patch_batch_required[] = {"patches"};

// 17. code_diff_preview
constexpr std::string_view code_diff_preview_description =
    R"kelo(代码编辑前预览补丁差异(只读)。检查 old_text 是否唯一匹配,返回简短 diff 和风险提示;真正修改用 code_patch。)kelo";
// Has the same three parameter names as code_patch, so the arguments of a preview can be sent on
// unchanged to make the edit. Keep the names of both tables alike.
constexpr ParameterEntry code_diff_preview_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(要预览修改的代码文件绝对路径)kelo"},
    {.name = "old_text", .type = ParameterType::String,
     .description = R"kelo(预期被替换的原始文本片段)kelo"},
    {.name = "new_text", .type = ParameterType::String,
     .description = R"kelo(替换后的文本片段)kelo"},
};
constexpr std::string_view code_diff_preview_required[] = {"path", "old_text", "new_text"};

// 18. code_patch_batch_preview
constexpr std::string_view code_patch_batch_preview_description =
    R"kelo(多文件代码补丁事务预览(只读):全量检查多个 old_text 是否唯一匹配,返回每个文件 diff 摘要和是否可安全执行。)kelo";
// Shares patch_fields with code_patch_batch, so a field added to that array appears in both
// schemas at once and a previewed batch keeps the shape of the real one.
constexpr ParameterEntry code_patch_batch_preview_parameters[] = {
    {.name = "patches", .type = ParameterType::Array,
     .description = R"kelo(补丁列表,每项包含 path/old_text/new_text)kelo",
     .items = ItemSchema::Object,
     .item_fields = patch_fields},
};
constexpr std::string_view code_patch_batch_preview_required[] = {"patches"};

// 19. code_workspace_scan
constexpr std::string_view code_workspace_scan_description =
    R"kelo(代码编辑进场侦察(只读):识别项目类型、关键文件、建议测试命令和关键词候选,用于多文件任务先 observe 再改。)kelo";
// The keyword only adds candidates to the scan; the project type, key files and test commands that
// the description promises need the folder alone.
constexpr ParameterEntry code_workspace_scan_parameters[] = {
    {.name = "dir", .type = ParameterType::String,
     .description = R"kelo(项目根目录绝对路径)kelo"},
    {.name = "keyword", .type = ParameterType::String,
     .description = R"kelo(可选关键词,用于在代码文件名/内容中找候选)kelo"},
};
// The keyword is not listed, so a first look at an unknown project needs no guess at what to
// search for.
constexpr std::string_view code_workspace_scan_required[] = {"dir"};

// 20. code_change_plan
constexpr std::string_view code_change_plan_description =
    R"kelo(多文件代码变更计划(只读):在 patch 前验证目标文件存在且位于项目内,输出逐文件改动计划、测试命令和阻塞项。)kelo";
// The files are plain strings, so item_schema returns {"type":"string"} before it looks at
// item_fields. Their paths may be relative to the project, whereas dir has to be absolute.
constexpr ParameterEntry code_change_plan_parameters[] = {
    {.name = "dir", .type = ParameterType::String,
     .description = R"kelo(项目根目录绝对路径)kelo"},
    {.name = "goal", .type = ParameterType::String,
     .description = R"kelo(本次代码变更目标)kelo"},
    {.name = "files", .type = ParameterType::Array,
     .description = R"kelo(计划修改的文件绝对路径或相对项目路径)kelo",
     .items = ItemSchema::String},
};
// The goal is required for a plan, unlike in code_repair_plan, where the failed test output
// already says what the work is about.
constexpr std::string_view code_change_plan_required[] = {"dir", "goal", "files"};

// 21. test_plan
constexpr std::string_view test_plan_description =
    R"kelo(根据项目目录生成建议验证命令(只读)。代码修改后先用它判断该跑 cargo/npm 等哪些测试。)kelo";
// The folder is the root of the project, not that of a changed file. The description places this
// tool after an edit and before run_tests, which accepts the commands suggested here.
constexpr ParameterEntry test_plan_parameters[] = {
    {.name = "dir", .type = ParameterType::String,
     .description = R"kelo(项目根目录绝对路径)kelo"},
};
constexpr std::string_view test_plan_required[] = {"dir"};

// 22. run_tests
constexpr std::string_view run_tests_description =
    R"kelo(运行受限白名单测试命令并返回摘要。只允许 test_plan 建议的 cargo/npm 验证命令,带超时和输出清洗。)kelo";
// The permitted commands are described in words with a few examples and are not an enum, so the
// schema accepts any string here and the rule reaches the model through the text. The examples
// should stay in step with what test_plan suggests.
constexpr ParameterEntry run_tests_parameters[] = {
    {.name = "dir", .type = ParameterType::String,
     .description = R"kelo(项目根目录绝对路径)kelo"},
    {.name = "command", .type = ParameterType::String,
     .description = R"kelo(要运行的测试命令,必须是白名单命令,如 cargo check / cargo test / npm run replay:ui / npm test / cd src-tauri && cargo check)kelo"},
};
// Both are required: the model has to choose a command itself, usually from the answer of
// test_plan, as no default is described.
constexpr std::string_view run_tests_required[] = {"dir", "command"};

// 23. code_repair_plan
constexpr std::string_view code_repair_plan_description =
    R"kelo(测试失败后的代码修复计划(只读):分析 run_tests 失败输出,提取失败类别、候选文件和下一步 read/diff/patch/retest 路径。)kelo";
// The test_result is the text that run_tests returned, copied into the call by the model. The two
// tools are linked only by this description, so a change of name for run_tests has to be made here
// too.
constexpr ParameterEntry code_repair_plan_parameters[] = {
    {.name = "dir", .type = ParameterType::String,
     .description = R"kelo(项目根目录绝对路径)kelo"},
    {.name = "test_result", .type = ParameterType::String,
     .description = R"kelo(run_tests 返回的失败输出)kelo"},
    {.name = "goal", .type = ParameterType::String,
     .description = R"kelo(可选:本次修复目标)kelo"},
};
constexpr std::string_view code_repair_plan_required[] = {"dir", "test_result"};

// 24. code_report
constexpr std::string_view code_report_description =
    R"kelo(生成代码编辑任务的最小变更报告(只读)。汇总补丁、测试、失败分类、rollback 和下一步。)kelo";
// The test output and the rollback plan are handed over as text, so the report is put together
// from what the model passes in this call.
constexpr ParameterEntry code_report_parameters[] = {
    {.name = "summary", .type = ParameterType::String,
     .description = R"kelo(一句话说明这次改了什么)kelo"},
    {.name = "test_result", .type = ParameterType::String,
     .description = R"kelo(run_tests 的结果文本)kelo"},
    {.name = "rollback", .type = ParameterType::String,
     .description = R"kelo(可选 rollback plan)kelo"},
};
// Only the summary is required, so a report can also be made for a change that was never tested or
// has no rollback plan.
constexpr std::string_view code_report_required[] = {"summary"};

// 25. open_app
constexpr std::string_view open_app_description =
    R"kelo(打开一个本机应用程序。Windows 上按系统默认启动方式处理,Mac 上按应用名打开。)kelo";
// Takes the name of an application as a user would say it, not a path; files and folders go to
// open_path.
constexpr ParameterEntry open_app_parameters[] = {
    {.name = "name", .type = ParameterType::String,
     .description = R"kelo(应用名,如 备忘录 / Safari)kelo"},
};
constexpr std::string_view open_app_required[] = {"name"};

// 26. agent_discover
constexpr std::string_view agent_discover_description =
    R"kelo(发现一个外部 agent 的本地状态和可信安装/部署渠道(只读)。会检查本地 app、PATH 命令、~/源码目录,并可查询 npm/GitHub/Homebrew 等公开渠道;用于未知 agent 的自我扩展发现。)kelo";
// The one flag here is a real JSON boolean, true or false without quotes. By its description it
// keeps the discovery to local checks, while leaving it out allows public sources to be asked as
// well.
constexpr ParameterEntry agent_discover_parameters[] = {
    {.name = "name", .type = ParameterType::String,
     .description = R"kelo(agent 名称,如 openclaw / claude code / cline)kelo"},
    {.name = "offline", .type = ParameterType::Boolean,
     .description = R"kelo(只做本地检查,不访问网络)kelo"},
};
// The flag offline is left out, so a call with the name alone is complete.
constexpr std::string_view agent_discover_required[] = {"name"};

// 27. agent_launch
constexpr std::string_view agent_launch_description =
    R"kelo(启动或调用已安装/已登记的外部 agent。若未安装或未就绪,返回 agent_launch_failed 和下一步 discover/install/setup 命令;禁止打开源码文件夹冒充启动。)kelo";
// The modes gateway, tui and default are named in the description without an allowed list, so no
// enum is written and the schema takes other words too.
constexpr ParameterEntry agent_launch_parameters[] = {
    {.name = "name", .type = ParameterType::String,
     .description = R"kelo(agent 名称,如 openclaw)kelo"},
    {.name = "mode", .type = ParameterType::String,
     .description = R"kelo(可选: gateway / tui / default)kelo"},
};
constexpr std::string_view agent_launch_required[] = {"name"};

// 28. open_program
constexpr std::string_view open_program_description =
    R"kelo(打开本地程序/开发服务,不要把源码文件夹当程序打开。用于 OpenClaw 等本地 CLI/daemon/服务型程序;若程序未安装依赖或未构建,返回明确的未就绪原因和下一步 setup/build 命令。)kelo";
// Has the same parameters as agent_launch; only the descriptions tell the model which to choose,
// this one for local programs and development services, the other for external agents. Both forbid
// passing off an opened source folder as a start.
constexpr ParameterEntry open_program_parameters[] = {
    {.name = "name", .type = ParameterType::String,
     .description = R"kelo(程序名,如 openclaw)kelo"},
    {.name = "mode", .type = ParameterType::String,
     .description = R"kelo(可选: gateway / tui / default)kelo"},
};
constexpr std::string_view open_program_required[] = {"name"};

// 29. spawn_agent
constexpr std::string_view spawn_agent_description =
    R"kelo(同步启动一个子 agent 执行明确子任务。子 agent 有独立 session/rollout,继承当前 provider、cwd、沙箱和审批策略;危险动作仍会被 policy_review/确认卡拦截。用于把可隔离的检查、读取、列目录、验证类子任务交给子 agent,不要递归无限拆分。)kelo";
// The depth is part of the schema although its description tells the model to leave it alone in
// ordinary calls. Sub-agents do not see this tool at all: without_spawn_agent drops it by name, so
// a new name here must be changed there as well.
constexpr ParameterEntry spawn_agent_parameters[] = {
    {.name = "task", .type = ParameterType::String,
     .description = R"kelo(子 agent 要完成的明确任务,最好包含目标路径或验证标准)kelo"},
    {.name = "role", .type = ParameterType::String,
     .description = R"kelo(可选角色名,如 researcher / verifier / coder)kelo"},
    {.name = "depth", .type = ParameterType::Integer,
     .description = R"kelo(内部递归深度,普通调用不要填写)kelo"},
};
// Role and depth stay optional, which fits the text that asks ordinary calls not to fill in the
// depth.
constexpr std::string_view spawn_agent_required[] = {"task"};

// 30. open_url
constexpr std::string_view open_url_description =
    R"kelo(在默认浏览器打开一个网址。)kelo";
// Asks for a complete https address. The tool only opens the page in the default browser; to get
// the content of a page back, the model has browser_observe.
constexpr ParameterEntry open_url_parameters[] = {
    {.name = "url", .type = ParameterType::String,
     .description = R"kelo(完整 https 网址)kelo"},
};
constexpr std::string_view open_url_required[] = {"url"};

// 31. play_media
constexpr std::string_view play_media_description =
    R"kelo(播放/切歌/暂停/继续/停止音乐或视频。自动播真实结果、复用同一个浏览器标签切歌(不堆窗口)。)kelo";
// The description of action explains each of these words to the model, so the list and that text
// have to change together.
constexpr std::string_view play_media_action_values[] = {
    "play", "next", "pause", "resume", "stop"};
// Kept apart from the platforms of platform_trends, since the two tools serve different sites and
// share only bilibili.
constexpr std::string_view play_media_platform_values[] = {
    "youtube", "bilibili"};
// There is no value for "no preference" among the platforms: the description asks the model to
// leave the field out unless the user names one. The double quotes within that text need no
// escapes, because the raw literal ends only at a parenthesis followed by kelo and a quote.
constexpr ParameterEntry play_media_parameters[] = {
    {.name = "action", .type = ParameterType::String,
     .description = R"kelo(play=播放新内容,next=换一首,pause=暂停,resume=继续播放,stop=停止并归零)kelo",
     .allowed = play_media_action_values},
    {.name = "query", .type = ParameterType::String,
     .description = R"kelo(要放的内容,如 岑可遥 / 不染 宁一苇。pause/resume/stop/next 可省略)kelo"},
    {.name = "platform", .type = ParameterType::String,
     .description = R"kelo(播放平台。用户说"用YouTube放"填 youtube,"用B站/哔哩哔哩放"填 bilibili;没指定就别填这个字段)kelo",
     .allowed = play_media_platform_values},
};

// 32. trash_path
constexpr std::string_view trash_path_description =
    R"kelo(把一个文件移到废纸篓(删除)。每个文件调一次。)kelo";
// Takes a single path, and the description asks for one call for each file, so deleting three
// files means three calls.
constexpr ParameterEntry trash_path_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(文件绝对路径)kelo"},
};
constexpr std::string_view trash_path_required[] = {"path"};

// 33. search_files
constexpr std::string_view search_files_description =
    R"kelo(按关键词搜本地文件(Spotlight,只读)。用户说"找一下XX""我的简历在哪"时用,拿到路径后可再 open_path 打开。)kelo";
// Has no folder parameter: this is the search over the whole machine, and find_files is the one
// for a known folder. The description leads on to open_path with the path that was found.
constexpr ParameterEntry search_files_parameters[] = {
    {.name = "query", .type = ParameterType::String,
     .description = R"kelo(关键词,如 简历 / 合同 / 发票)kelo"},
};
constexpr std::string_view search_files_required[] = {"query"};

// 34. open_path
constexpr std::string_view open_path_description =
    R"kelo(打开一个文件或文件夹(用系统默认方式)。)kelo";
// Accepts a file or a folder and leaves the choice of program to the system; there is no parameter
// to name an application.
constexpr ParameterEntry open_path_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(文件或文件夹绝对路径)kelo"},
};
constexpr std::string_view open_path_required[] = {"path"};

// 35. remember
constexpr std::string_view remember_description =
    R"kelo(记住关于用户的一条长期偏好或事实(爱用的应用、常用文件夹、习惯、说话风格等)。发现值得长期记的信息、或用户说"记住…"时调用。)kelo";
// One note holds one fact in a sentence, so two preferences are two calls. Content that the user
// wants to read again goes to add_note.
constexpr ParameterEntry remember_parameters[] = {
    {.name = "note", .type = ParameterType::String,
     .description = R"kelo(一句话,如 用户喜欢用网易云听歌 / 用户工作文件在 ~/Documents/work)kelo"},
};
constexpr std::string_view remember_required[] = {"note"};

// 36. memory_consolidate
constexpr std::string_view memory_consolidate_description =
    R"kelo(手动触发两阶段长期记忆流水线(只读 session rollout -> LLM 抽取候选 -> LLM consolidation 合成 memory.md -> 外层安全写入/备份/diff)。用于用户要求整理/更新/沉淀记忆时;默认后台也会在启动时静默尝试一次。)kelo";
// Both parameters are optional and the tool's entry is Required::Absent. By the description a call
// with dry_run set to true yields the candidates and the diff without writing memory.md. The 6 for
// limit_sessions stands in the text alone.
constexpr ParameterEntry memory_consolidate_parameters[] = {
    {.name = "dry_run", .type = ParameterType::Boolean,
     .description = R"kelo(只产出候选和 diff,不写 memory.md)kelo"},
    {.name = "limit_sessions", .type = ParameterType::Integer,
     .description = R"kelo(读取最近多少个 session,默认 6)kelo"},
};

// 37. set_volume
constexpr std::string_view set_volume_description =
    R"kelo(调节系统音量(0-100)。用户说大声点/小声点/静音/音量调到X时用。)kelo";
// The range of 0 to 100 is stated in words, as property_schema has no bounds to write. The level
// is absolute, so for a wish such as "louder" the model has to decide on a number itself.
constexpr ParameterEntry set_volume_parameters[] = {
    {.name = "level", .type = ParameterType::Integer,
     .description = R"kelo(目标音量 0-100,0 为静音)kelo"},
};
constexpr std::string_view set_volume_required[] = {"level"};

// 38. set_appearance
constexpr std::string_view set_appearance_description =
    R"kelo(切换系统深色/浅色外观。当前 macOS 可执行;Windows 未接入时必须诚实说明。)kelo";
// The two words are given in the description and no enum is written. As in move_file, the text
// ends in its own parenthesis, so both closing ones before kelo are needed.
constexpr ParameterEntry set_appearance_parameters[] = {
    {.name = "mode", .type = ParameterType::String,
     .description = R"kelo(dark(深色)或 light(浅色))kelo"},
};
constexpr std::string_view set_appearance_required[] = {"mode"};

// 39. add_reminder
constexpr std::string_view add_reminder_description =
    R"kelo(在「提醒事项」App 加一条提醒,可带定时。用户说提醒我X/X点叫我时用。)kelo";
// The time is a distance from now, not a clock time, so the model has to work it out: at 08:30 a
// reminder for 09:00 tomorrow is 24 hours and 30 minutes away, which makes 1470. Leaving the field
// out asks for a reminder without a time.
constexpr ParameterEntry add_reminder_parameters[] = {
    {.name = "remind_in_minutes", .type = ParameterType::Integer,
     .description = R"kelo(几分钟后提醒,按现在时间算(1小时后=60;明天9点就自己算出分钟数)。不要定时就省略)kelo"},
    {.name = "title", .type = ParameterType::String,
     .description = R"kelo(提醒内容,如 交房租)kelo"},
};
// The time is not listed, because a reminder without one is allowed; sending 0 in its place would
// be a different request.
constexpr std::string_view add_reminder_required[] = {"title"};

// 40. add_note
constexpr std::string_view add_note_description =
    R"kelo(在「备忘录」App 记一条笔记(给用户自己看的内容)。用户说记一下/写个便签/记备忘时用;纯个人偏好用 remember 而不是这个。)kelo";
// For text the user wants to read in the notes app. The description sends personal preferences to
// remember, whose parameter is called note and not text.
constexpr ParameterEntry add_note_parameters[] = {
    {.name = "text", .type = ParameterType::String,
     .description = R"kelo(要记的内容)kelo"},
};
constexpr std::string_view add_note_required[] = {"text"};

// 41. organize_folder
constexpr std::string_view organize_folder_description =
    R"kelo(把一个文件夹里的松散文件按类型归类到子文件夹(图片/视频/音乐/文档/压缩包/其他)。会移动文件,属危险操作,执行前会让用户确认。)kelo";
// Here the path names the folder whose loose files are sorted, not a file. No parameter chooses
// the categories; the description lists them as fixed kinds.
constexpr ParameterEntry organize_folder_parameters[] = {
    {.name = "path", .type = ParameterType::String,
     .description = R"kelo(要整理的文件夹绝对路径,如 /Users/uvo/Downloads)kelo"},
};
constexpr std::string_view organize_folder_required[] = {"path"};

// 42. battery
constexpr std::string_view battery_description =
    R"kelo(查看当前电量和充电状态。当前 macOS 可执行;Windows 未接入时必须诚实说明。)kelo";

// 43. new_folder
constexpr std::string_view new_folder_description =
    R"kelo(新建一个文件夹。用户说新建/建个文件夹时用,默认建在桌面。)kelo";
// The name is that of the new folder alone, and where it goes is a separate absolute path. For
// /a/b/new the name is "new" and the parent "/a/b".
constexpr ParameterEntry new_folder_parameters[] = {
    {.name = "name", .type = ParameterType::String,
     .description = R"kelo(文件夹名字)kelo"},
    {.name = "parent", .type = ParameterType::String,
     .description = R"kelo(建在哪个目录的绝对路径,不给就建在桌面)kelo"},
};
// The parent is not listed: both descriptions say that the folder is made on the desktop when none
// is given.
constexpr std::string_view new_folder_required[] = {"name"};

// 44. kelo_deliver
constexpr std::string_view kelo_deliver_description =
    R"kelo(产出型大任务:写报告/方案/论文/商业计划书、做 PPT/Excel/数据分析、做游戏/网页/小工具、生成 Word/PDF 或多文件成品;也用于修改/优化上一份交付物。凡是要产出或修改一份/一套可交付成果的都调它(交给更强的 Kelo 引擎做,做好会自动打开)。)kelo";
// The format, the length and the kind of result have no parameters of their own, so all of them
// must be in this text. That is why the description asks for the user's full wording and not for a
// summary.
constexpr ParameterEntry kelo_deliver_parameters[] = {
    {.name = "goal", .type = ParameterType::String,
     .description = R"kelo(用户的完整需求原话,如 写一份咖啡馆创业计划书 / 做个贪吃蛇游戏 / 做季度销售 PPT)kelo"},
};
constexpr std::string_view kelo_deliver_required[] = {"goal"};

// 45. platform_trends
constexpr std::string_view platform_trends_description =
    R"kelo(观察公开网页里的平台热门话题/关键词候选。用于小红书、B站等近期热榜/讨论度/热门关键词请求。返回带来源、热度和质量标记的候选;不要自己写 shell 抓网页。)kelo";
// These are the values to send; the description of platform maps the Chinese names of the sites to
// them, so a new site needs both.
constexpr std::string_view platform_trends_platform_values[] = {
    "xiaohongshu", "bilibili"};
// The timeframe is free text such as "this week" in Chinese, not a date or a number, and the
// default of 10 for limit is again known from the description only.
constexpr ParameterEntry platform_trends_parameters[] = {
    {.name = "platform", .type = ParameterType::String,
     .description = R"kelo(平台:小红书填 xiaohongshu,B站填 bilibili)kelo",
     .allowed = platform_trends_platform_values},
    {.name = "query", .type = ParameterType::String,
     .description = R"kelo(用户原始查询或关键词)kelo"},
    {.name = "timeframe", .type = ParameterType::String,
     .description = R"kelo(时间范围,如 本周 / 本月 / 今年 / 当前)kelo"},
    {.name = "limit", .type = ParameterType::Integer,
     .description = R"kelo(最多返回多少个候选,默认 10)kelo"},
};
// The platform is required and also has an enum, so a valid call names one of the two sites; there
// is no way to ask for all of them at once.
constexpr std::string_view platform_trends_required[] = {"platform", "query"};

// 46. run_shell
constexpr std::string_view run_shell_description =
    R"kelo(本地 shell 兜底执行。只用于本机只读查询、计算、项目测试或系统信息;外部网页/天气/价格/汇率/股价/新闻等联网任务必须用 browser_observe/browser_dom_observe/platform_trends/github_repo_search,不要用 curl/wget 外网。)kelo";
// The purpose is meant for the user, who reads it when a dangerous command has to be confirmed.
// The description sends network tasks to four other tools by name, so renaming any of them means
// changing this text.
constexpr ParameterEntry run_shell_parameters[] = {
    {.name = "command", .type = ParameterType::String,
     .description = R"kelo(要执行的 shell 命令)kelo"},
    {.name = "purpose", .type = ParameterType::String,
     .description = R"kelo(一句话说明这条命令做什么(危险命令确认时给用户看))kelo"},
};
// The purpose is not listed, so a call with the command alone satisfies the schema.
constexpr std::string_view run_shell_required[] = {"command"};

// The order of the entries is the order in which the model gets the tools, and the numbered
// sections above follow it. The compiler counts the entries, so a new tool needs only its texts
// above and a row here. A row without parameters, such as battery, still yields an empty
// "properties" object. Use Required::Absent to leave out the "required" key, and Listed with empty
// names to write an empty list.
constexpr ToolEntry tools[] = {
    {.name = "list_dir",
     .description = list_dir_description,
     .parameters = list_dir_parameters,
     .required = Required::Listed,
     .required_names = list_dir_required},
    {.name = "read_file",
     .description = read_file_description,
     .parameters = read_file_parameters,
     .required = Required::Listed,
     .required_names = read_file_required},
    {.name = "find_files",
     .description = find_files_description,
     .parameters = find_files_parameters,
     .required = Required::Listed,
     .required_names = find_files_required},
    {.name = "file_info",
     .description = file_info_description,
     .parameters = file_info_parameters,
     .required = Required::Listed,
     .required_names = file_info_required},
    {.name = "reliability_status",
     .description = reliability_status_description,
     .parameters = reliability_status_parameters,
     .required = Required::Absent},
    {.name = "gold_status",
     .description = gold_status_description,
     .parameters = gold_status_parameters,
     .required = Required::Absent},
    {.name = "codex_capability_audit",
     .description = codex_capability_audit_description,
     .required = Required::Absent},
    {.name = "settings_status",
     .description = settings_status_description,
     .required = Required::Absent},
    {.name = "github_repo_search",
     .description = github_repo_search_description,
     .parameters = github_repo_search_parameters,
     .required = Required::Listed,
     .required_names = github_repo_search_required},
    {.name = "browser_observe",
     .description = browser_observe_description,
     .parameters = browser_observe_parameters,
     .required = Required::Absent},
    {.name = "browser_dom_observe",
     .description = browser_dom_observe_description,
     .parameters = browser_dom_observe_parameters,
     .required = Required::Absent},
    {.name = "task_status",
     .description = task_status_description,
     .required = Required::Absent},
    {.name = "write_file",
     .description = write_file_description,
     .parameters = write_file_parameters,
     .required = Required::Listed,
     .required_names = write_file_required},
    {.name = "move_file",
     .description = move_file_description,
     .parameters = move_file_parameters,
     .required = Required::Listed,
     .required_names = move_file_required},
    {.name = "code_patch",
     .description = code_patch_description,
     .parameters = code_patch_parameters,
     .required = Required::Listed,
     .required_names = code_patch_required},
    {.name = "code_patch_batch",
     .description = code_patch_batch_description,
     .parameters = code_patch_batch_parameters,
     .required = Required::Listed,
     .required_names = code_patch_batch_required},
    {.name = "code_diff_preview",
     .description = code_diff_preview_description,
     .parameters = code_diff_preview_parameters,
     .required = Required::Listed,
     .required_names = code_diff_preview_required},
    {.name = "code_patch_batch_preview",
     .description = code_patch_batch_preview_description,
     .parameters = code_patch_batch_preview_parameters,
     .required = Required::Listed,
     .required_names = code_patch_batch_preview_required},
    {.name = "code_workspace_scan",
     .description = code_workspace_scan_description,
     .parameters = code_workspace_scan_parameters,
     .required = Required::Listed,
     .required_names = code_workspace_scan_required},
    {.name = "code_change_plan",
     .description = code_change_plan_description,
     .parameters = code_change_plan_parameters,
     .required = Required::Listed,
     .required_names = code_change_plan_required},
    {.name = "test_plan",
     .description = test_plan_description,
     .parameters = test_plan_parameters,
     .required = Required::Listed,
     .required_names = test_plan_required},
    {.name = "run_tests",
     .description = run_tests_description,
     .parameters = run_tests_parameters,
     .required = Required::Listed,
     .required_names = run_tests_required},
    {.name = "code_repair_plan",
     .description = code_repair_plan_description,
     .parameters = code_repair_plan_parameters,
     .required = Required::Listed,
     .required_names = code_repair_plan_required},
    {.name = "code_report",
     .description = code_report_description,
     .parameters = code_report_parameters,
     .required = Required::Listed,
     .required_names = code_report_required},
    {.name = "open_app",
     .description = open_app_description,
     .parameters = open_app_parameters,
     .required = Required::Listed,
     .required_names = open_app_required},
    {.name = "agent_discover",
     .description = agent_discover_description,
     .parameters = agent_discover_parameters,
     .required = Required::Listed,
     .required_names = agent_discover_required},
    {.name = "agent_launch",
     .description = agent_launch_description,
     .parameters = agent_launch_parameters,
     .required = Required::Listed,
     .required_names = agent_launch_required},
    {.name = "open_program",
     .description = open_program_description,
     .parameters = open_program_parameters,
     .required = Required::Listed,
     .required_names = open_program_required},
    {.name = "spawn_agent",
     .description = spawn_agent_description,
     .parameters = spawn_agent_parameters,
     .required = Required::Listed,
     .required_names = spawn_agent_required},
    {.name = "open_url",
     .description = open_url_description,
     .parameters = open_url_parameters,
     .required = Required::Listed,
     .required_names = open_url_required},
    {.name = "play_media",
     .description = play_media_description,
     .parameters = play_media_parameters,
     .required = Required::Listed,
     .required_names = {}}, // written as an empty list
    {.name = "trash_path",
     .description = trash_path_description,
     .parameters = trash_path_parameters,
     .required = Required::Listed,
     .required_names = trash_path_required},
    {.name = "search_files",
     .description = search_files_description,
     .parameters = search_files_parameters,
     .required = Required::Listed,
     .required_names = search_files_required},
    {.name = "open_path",
     .description = open_path_description,
     .parameters = open_path_parameters,
     .required = Required::Listed,
     .required_names = open_path_required},
    {.name = "remember",
     .description = remember_description,
     .parameters = remember_parameters,
     .required = Required::Listed,
     .required_names = remember_required},
    {.name = "memory_consolidate",
     .description = memory_consolidate_description,
     .parameters = memory_consolidate_parameters,
     .required = Required::Absent},
    {.name = "set_volume",
     .description = set_volume_description,
     .parameters = set_volume_parameters,
     .required = Required::Listed,
     .required_names = set_volume_required},
    {.name = "set_appearance",
     .description = set_appearance_description,
     .parameters = set_appearance_parameters,
     .required = Required::Listed,
     .required_names = set_appearance_required},
    {.name = "add_reminder",
     .description = add_reminder_description,
     .parameters = add_reminder_parameters,
     .required = Required::Listed,
     .required_names = add_reminder_required},
    {.name = "add_note",
     .description = add_note_description,
     .parameters = add_note_parameters,
     .required = Required::Listed,
     .required_names = add_note_required},
    {.name = "organize_folder",
     .description = organize_folder_description,
     .parameters = organize_folder_parameters,
     .required = Required::Listed,
     .required_names = organize_folder_required},
    {.name = "battery",
     .description = battery_description,
     .required = Required::Absent},
    {.name = "new_folder",
     .description = new_folder_description,
     .parameters = new_folder_parameters,
     .required = Required::Listed,
     .required_names = new_folder_required},
    {.name = "kelo_deliver",
     .description = kelo_deliver_description,
     .parameters = kelo_deliver_parameters,
     .required = Required::Listed,
     .required_names = kelo_deliver_required},
    {.name = "platform_trends",
     .description = platform_trends_description,
     .parameters = platform_trends_parameters,
     .required = Required::Listed,
     .required_names = platform_trends_required},
    {.name = "run_shell",
     .description = run_shell_description,
     .parameters = run_shell_parameters,
     .required = Required::Listed,
     .required_names = run_shell_required},
};

} // namespace

// The span refers to the static table and copies nothing, so it stays valid for the whole run and
// its entries cannot be changed through it.
std::span<const ToolEntry> builtin_tools() {
    return tools;
}

} // namespace kelo::catalogue
