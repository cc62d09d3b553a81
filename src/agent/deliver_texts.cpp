/*
 * Defines the constant words, rule texts and messages that steer a deliverable job from reading
 * the goal to telling the user the outcome. The lists live in file-local arrays, and the exported
 * spans and string views point into that static storage, so they stay valid for the whole run and
 * own nothing. Several entries depend on each other or on code elsewhere: gate words need a
 * matching format word, message slots must fit the arguments passed to fill, and some names in the
 * rule texts are also reply members that deliver_verify.cpp reads.
 */
#include "agent/deliver_texts.h"

#include <array>

namespace kelo::deliver_texts {

namespace {

// Each gate word must also lead to a format through the lists below, "pdf" itself or the contract
// word; otherwise a goal could pass the gate with an empty `formats`, and verify_delivery would
// then check no format. Latin words must be lower-case because the goal is lower-cased first. The
// array size must equal the number of words: a larger size compiles but adds empty words, which a
// substring search finds in every text.
constexpr std::array<std::string_view, 26> k_office_words = {
    "pdf", "ppt", "pptx", "powerpoint", "word", "docx", "excel", "xlsx", "表格", "台账", "清单", "报表", "报告", "方案",
    "纪要", "会议纪要", "汇报", "材料", "合同", "公文", "周报", "月报", "总结", "计划", "调研", "研究",
};
// 幻灯片 and 演示 are not gate words, so they count only beside one: "演示" alone gives no office
// profile, while "演示方案" gives docx, pdf and pptx.
constexpr std::array<std::string_view, 5> k_pptx_words = {"ppt", "pptx", "powerpoint", "幻灯片", "演示"};
// A match here also stops 合同 from asking for docx and the words of k_pdf_words from asking for
// pdf, so a new word changes more than the xlsx result.
constexpr std::array<std::string_view, 6> k_xlsx_words = {"excel", "xlsx", "表格", "台账", "清单", "报表"};
// These words hold even beside a spreadsheet word: "报告和台账" gives docx and xlsx. 合同 is left out
// because it must give way in that case.
constexpr std::array<std::string_view, 14> k_docx_words = {
    "word", "docx", "公文", "报告", "方案", "纪要", "会议纪要", "周报", "月报", "总结", "计划", "材料", "调研", "研究",
};
// A word here adds pdf to what the other lists found: "报告" gives docx and pdf, "周报" gives docx
// alone. 汇报 is in no other format list, so on its own it gives just pdf.
constexpr std::array<std::string_view, 8> k_pdf_words = {"报告", "方案", "汇报", "公文", "合同", "材料", "调研", "研究"};
// Wider than k_brief_time_windows: a brief found through a word without a row there, such as 简报,
// gets the open time window.
constexpr std::array<std::string_view, 8> k_brief_words = {"早报", "晚报", "日报", "晨报", "简报", "情报", "brief", "daily"};
constexpr std::array<std::string_view, 4> k_office_agentic_standard = {
    "不是固定模板填空;必须按用户 prompt、输入材料、目标受众动态生成内容和结构",
    "按真实 agent loop 工作:理解需求 -> 检查已有材料/上一版成品 -> 规划结构 -> 生成可编辑源文件 -> 导出/校验 -> 根据失败修复",
    "不同 prompt 必须导致不同大纲、字段、页数/章节建议和验收重点;禁止硬编码同一套内容",
    "修改类任务必须优先基于上一版可编辑源文件迭代,保留用户已认可内容,只改用户要求改的部分",
};
// These rules reach the engine as text in the profile's `must` member; verify_delivery does not
// test them one by one.
constexpr std::array<std::string_view, 7> k_office_must = {
    "先识别输出物类型(PDF/PPT/Word/Excel)和受众,缺项目/单位/日期/依据材料时只问最少澄清问题",
    "Word/PDF:标题层级、页眉页脚、目录/编号、表格边距、正式公文语气和可打印版式",
    "PPT:一页一结论、统一母版/字体/色彩、图表可读、适合领导汇报,避免大段文字堆叠",
    "Excel:字段命名清晰、冻结表头、筛选/格式化、数字格式正确、必要公式可追溯",
    "所有事实/数字/合同条款/政策依据必须来自用户材料或明确标注待补,禁止编造",
    "交付源文件必须可编辑;适合发送/打印的场景同时导出 PDF",
    "后续用户要求修改时,必须能继续修改源文件,不能只给一段不可编辑文本或重新套固定模板",
};
// verify_delivery checks freshness evidence, the path and the formats. Layout, heading levels and
// file names are asked for here but not measured there.
constexpr std::array<std::string_view, 5> k_office_acceptance = {
    "打开文件不报错", "版面无重叠/截断/乱码", "标题、正文、表格、图表层级一致", "文件名包含主题和日期", "可继续修改和二次复用",
};
// The rule that the package holds a PDF body goes with detect_formats, which adds pdf for every
// brief that also passes the office gate; change the two together.
constexpr std::array<std::string_view, 8> k_brief_must = {
    "早报/简报默认是可交付文件包,不是聊天摘要;用户明确要复述才只给短摘要",
    "同一事件多篇文章必须聚类合并,避免同一主题刷屏;固定输出核心事件数,优先 8 个",
    "主判断默认只用 Tier 0-3 权威信源;CGTN/ECNS/Global Times 默认不进入正文主判断",
    "Reuters/AP/Xinhua 未接入授权前不得伪装使用;无法访问就标 source_gap",
    "每条重要判断必须可回溯到原始 URL;禁止把 RSS 摘要或标题扩写成正文没有的数字/因果",
    "交付包至少包含 PDF 正文、首页预览图、前三屏预览图、信源链接清单 Markdown、底层 JSON/HTML",
    "PDF 手机阅读优先:Cover 给本期判断/时间范围/3条重点;Event Page 一页一事件;Source Links 与 Source Health 独立成页",
    "分页和视觉必须验收:标题不断页、列表不孤儿、链接可点击、无重叠/低对比/机器时间污染",
};
// /URI is the key of a link action inside a PDF, so an address that is merely printed as text does
// not meet the third rule.
constexpr std::array<std::string_view, 4> k_brief_acceptance = {
    "sources.md 或等价清单存在且 URL 可点击",
    "底层 JSON/HTML 保留事件、来源、时间、Tier、聚类关系",
    "PDF 内含真实 /URI 链接", "首页和前三屏预览无重叠、无截断、信息层级清晰",
};
constexpr std::array<std::string_view, 5> k_freshness_must = {
    "先识别用户是否要当前/实时/最新数据;价格/行情/趋势类报告默认需要 as-of 日期",
    "每个关键数值必须带来源、日期、口径(地区/标号/单位/样本范围)",
    "必须优先查最新公开源;不得把历史年份/月度旧数据冒充当前价格",
    "如果拿不到实时数据库,必须明确交付'公开可复核版'并列出缺口,不能声称完整实时",
    "用户指出数据滞后/不准后,上一版交付物自动进入需修复状态;必须重新取证并产出修订版",
};
constexpr std::array<std::string_view, 4> k_freshness_stop_conditions = {
    "没有任何可复核来源", "只有旧数据却要回答现在/实时", "来源日期缺失或无法判断 as-of", "不同来源/段落同一指标冲突且未解释",
};
// freshness_proven looks in the reply for members named `sources` and `freshness_summary`, so a
// rename here needs the same change there.
constexpr std::array<std::string_view, 3> k_freshness_required_outputs = {
    "sources 或 sources.jsonl:每条来源含 url/title/as_of/accessed_at;早报/简报还要含 source_tier 与 cluster_id",
    "data 或 data.xlsx/csv:关键数据底稿",
    "freshness_summary:说明哪些数据是当前、哪些是历史、哪些缺口待补",
};
constexpr std::array<std::string_view, 7> k_price_report_words = {"调研", "报告", "分析", "趋势", "走势", "行情", "市场"};
// 行情 stands in this list, in k_price_report_words and in k_data_words, so that single word
// satisfies a test on any of the three.
constexpr std::array<std::string_view, 26> k_time_words = {
    "现在", "当前", "实时", "最新", "今日", "今天", "本周", "这周", "本月", "这个月", "今年", "最近", "近一周", "近一个月", "当下", "目前", "截至",
    "行情", "这礼拜", "这一周", "最近一周", "这个季度", "本季度", "近期", "近来", "近几天",
};
constexpr std::array<std::string_view, 54> k_data_words = {
    "价格", "报价", "行情", "均价", "指数", "趋势", "走势", "数据", "调研", "分析", "报告", "市场", "热搜", "热榜", "讨论度", "销量", "产量",
    "库存", "汇率", "股价", "话题", "关键词", "榜单", "排名", "热度", "早报", "晚报", "日报", "简报", "方向", "项目", "需求", "技能", "仓库",
    "repo", "github", "天气", "航班", "延误", "状态", "出门建议", "材料", "采购", "风险", "清单", "柴油", "汽油", "油价", "燃油", "成品油",
    "diesel", "fuel", "petrol", "gasoline",
};
// Some entries are built from words of the other lists: 当前价格 holds 当前 from k_time_words and 价格
// from k_data_words, so a prompt with it matches all three lists.
constexpr std::array<std::string_view, 15> k_stale_words = {
    "数据滞后", "不是实时", "不是现在", "旧数据", "过期", "不新", "不准", "不对", "错了", "重新查", "最新数据", "当前价格", "现在价格", "实时价格", "时效",
};
// One keyword is enough for a line of memory.md to count as an office line. Broad words such as 公司
// or 单位 therefore let many lines through, and each added word widens what is carried into the job.
constexpr std::array<std::string_view, 25> k_customer_memory_keywords = {
    "澄屿", "铁路", "办公室", "商务", "项目部", "客户", "单位", "公司", "部门", "领导", "汇报", "ppt", "word", "excel", "pdf", "格式",
    "模板", "排版", "风格", "偏好", "台账", "合同", "纪要", "周报", "月报",
};
// The status names in the first rule repeat status_completed and status_needs_repair and must
// change with them. The last rule matches verify_delivery, which reaches the messages starting
// with "✓ 做好了" only after the freshness check has passed.
constexpr std::array<std::string_view, 3> k_correction_acceptance = {
    "上一版状态从 completed 降级为 needs_repair",
    "修订版包含 freshness_summary / sources / 数据底稿或缺口说明",
    "最终回复不得在缺少时效证据时说'做好了'",
};
constexpr std::array<std::string_view, 3> k_correction_agentic_standard = {
    "这是上一版交付物纠错/修复任务,不是闲聊解释",
    "必须读取上一版交付上下文,定位旧数据/旧结论/旧图表,重新取证后生成修订版",
    "如果无法拿到实时数据源,交付公开可复核版并列明缺口;禁止把旧数据冒充当前数据",
};
// Fixed whatever the prompt says, and in the same sorted order that detect_formats produces.
// verify_delivery does not read this list; it takes its formats from the office profile of the
// goal.
constexpr std::array<std::string_view, 3> k_correction_formats = {"docx", "pdf", "xlsx"};
constexpr std::array<std::string_view, 3> k_correction_must = {
    "承认并修复具体失败点,不要只解释限制", "每个关键数据带来源日期和 as-of 口径", "另存修订版,保留上一版可回退",
};
// Wider than the office gate: "做个文件" matches here but holds no office word, so it has no office
// profile and verify_delivery demands no format for it.
constexpr std::array<std::string_view, 30> k_deliverable_words = {
    "做一份", "做个", "生成", "输出", "写一份", "整理成", "汇总成", "做成", "报告", "调研", "方案", "分析", "简报", "早报", "周报", "月报", "汇报",
    "ppt", "pptx", "word", "docx", "excel", "xlsx", "pdf", "表格", "台账", "清单", "材料", "文档", "文件",
};
constexpr std::array<std::string_view, 15> k_revision_words = {
    "修改", "改一下", "调整", "优化", "润色", "换风格", "补一页", "加一页", "删一页", "改成", "重新排版", "revision", "revise", "edit",
    "update",
};
// Written without a dot, as file_extension returns them, and compared without regard to ASCII
// case. Each entry widens what an unauthenticated reply can have opened, so a type that the
// desktop would run rather than show must stay out.
constexpr std::array<std::string_view, 15> k_openable_extensions = {
    "docx", "xlsx", "pptx", "pdf", "doc", "xls", "ppt", "csv", "md", "txt", "json", "html", "png", "jpg",
    "jpeg",
};
// The two kinds of window, 21:00 to 09:00 and 09:00 to 21:00, are twelve hours each and together
// cover the day without a gap. The zone is written into each text, so a change of
// brief_default_timezone must be repeated here.
constexpr std::array<TimeWindow, 3> k_brief_time_windows = {{
    {"早报", "Asia/Bangkok 昨晚 21:00 -> 当天 09:00"},
    {"晨报", "Asia/Bangkok 昨晚 21:00 -> 当天 09:00"},
    {"晚报", "Asia/Bangkok 当天 09:00 -> 当天 21:00"},
}};

} // namespace

// A const at namespace scope is normally private to its source file; the extern declarations in
// the included header are what make these names visible to the other modules.
const Words office_words = k_office_words;
const Words pptx_words = k_pptx_words;
const Words xlsx_words = k_xlsx_words;
const Words docx_words = k_docx_words;
const Words pdf_words = k_pdf_words;
const Words brief_words = k_brief_words;
const Words office_agentic_standard = k_office_agentic_standard;
const Words office_must = k_office_must;
const Words office_acceptance = k_office_acceptance;
const Words brief_must = k_brief_must;
const Words brief_acceptance = k_brief_acceptance;
const Words freshness_must = k_freshness_must;
const Words freshness_stop_conditions = k_freshness_stop_conditions;
const Words freshness_required_outputs = k_freshness_required_outputs;
const Words price_report_words = k_price_report_words;
const Words time_words = k_time_words;
const Words data_words = k_data_words;
const Words stale_words = k_stale_words;
const Words customer_memory_keywords = k_customer_memory_keywords;
const Words correction_acceptance = k_correction_acceptance;
const Words correction_agentic_standard = k_correction_agentic_standard;
const Words correction_formats = k_correction_formats;
const Words correction_must = k_correction_must;
const Words deliverable_words = k_deliverable_words;
const Words revision_words = k_revision_words;
const Words openable_extensions = k_openable_extensions;
const std::span<const TimeWindow> brief_time_windows = k_brief_time_windows;

const std::string_view docx_contract_word = "合同";
const std::string_view pdf_word = "pdf";
const std::string_view office_profile_schema = "kelo.office_deliverable_profile.v1";
const std::string_view office_quality_bar = "commercial";
const std::string_view office_target_customer = "澄屿办公室/商务办公员工";
const std::string_view brief_profile_schema = "kelo.brief_delivery_profile.v1";
const std::string_view brief_default_timezone = "Asia/Bangkok";
const std::string_view brief_event_model = "articles -> clustered_events -> ranked_brief";
const std::string_view brief_source = "OB early-report production lessons";
const std::string_view brief_open_time_window = "按用户指定时间窗;未指定则标明访问/生成时间";
const std::string_view contract_heading_profile = "# Kelo 办公交付物质量契约";
const std::string_view contract_heading_freshness = "# 数据时效/证据契约";
const std::string_view contract_heading_customer_memory = "# 客户长期偏好/背景";
const std::string_view contract_heading_revision = "# 上一版交付物上下文";
const std::string_view contract_heading_failed_delivery = "# 上一版失败/需修复上下文";
const std::string_view contract_absent_record = "none";
const std::string_view contract_execution_rule = "执行要求:按上述 profile 交付商用级成品;结合客户长期偏好但不要把偏好当事实依据;若是修改类任务,必须基于上一版可编辑源文件继续迭代并另存新版本,不要从固定模板重做;若用户指出旧数据/不实时/不准,上一版立刻视为需修复,必须重新取证并替换旧数据/旧结论;若信息不足,先产出待补清单或最少澄清问题,不要编造数据/政策/合同条款。生成可编辑源文件,需要发送/打印时同步导出 PDF。";
const std::string_view revision_schema = "kelo.delivery_revision_context.v1";
const std::string_view revision_rule = "修改类任务优先读取/复用上一版可编辑源文件;只改用户要求变更的部分;完成后另存新版本并保留上一版可回退。";
const std::string_view freshness_schema = "kelo.delivery_freshness_contract.v1";
const std::string_view freshness_reason_stale = "user_flagged_stale_or_wrong_data";
const std::string_view freshness_reason_time_sensitive = "time_sensitive_data_delivery";
const std::string_view price_word = "价格";
const std::string_view failed_schema = "kelo.failed_delivery_context.v1";
// The same text as status_needs_repair, held in a second constant; keep the two equal.
const std::string_view failed_status = "needs_repair";
const std::string_view failed_failure_class = "freshness_or_accuracy_correction";
const std::string_view failed_repair_rule = "上一版不能继续视为完成;必须定位旧数据/旧结论,重新查最新来源,生成修订版并说明修复了哪些时效问题。";
const std::string_view customer_memory_schema = "kelo.office_customer_memory.v1";
const std::string_view customer_memory_rule = "用于个性化办公交付;只能作为偏好/背景参考,事实和数字仍需用户材料验证。";
const std::string_view customer_memory_source = "memory.md";
// The correction profile shares its schema name with the office profile, so this value,
// "commercial_repair" against "commercial", helps a reader tell them apart.
const std::string_view correction_quality_bar = "commercial_repair";
const std::string_view correction_target_customer = "澄屿办公室/商务办公员工";
const std::string_view status_completed = "completed";
const std::string_view status_needs_repair = "needs_repair";
const std::string_view reason_missing_freshness = "missing_freshness_evidence";
const std::string_view reason_missing_format = "missing_required_format";
// Stands in for the path description when the reply names none, so message_missing_artifact then
// reads "⚠ 没有拿到可验证的产物(未返回可验证路径)" and so on.
const std::string_view note_no_path = "未返回可验证路径";
// The error text is appended directly, so the colon has to be part of the prefix.
const std::string_view note_unverified_prefix = "未验证:";
const std::string_view message_stale_without_path = "⚠ 已生成待核验草稿,但没有返回最新数据来源/as-of 日期,不能标记为完成。请继续修复:重新查最新公开源,补 sources/data/freshness_summary 后再交付。";
const std::string_view message_stale_with_path = "⚠ 已生成待核验草稿,但没有通过最新数据/来源核验({0})。这版不能算完成,我没有自动打开它;请继续修复:补最新来源、as-of 日期、数据底稿和修订说明。";
// {0} takes the wanted formats, such as ".docx/.pdf", and {1} the path note. {0} occurs twice, and
// fill replaces both.
const std::string_view message_wrong_format = "⚠ 已生成文件,但格式不对:用户要求 {0},实际产物没有匹配的可编辑源文件({1})。这版不能算完成,我没有自动打开它;请继续修复:重新生成 {0} 文件。";
const std::string_view message_done_folder = "✓ 做好了,整套文件放文件夹里了({0})";
const std::string_view message_done_file = "✓ 做好了,文件已生成({0})";
const std::string_view message_done_inline = "✓ 做好了:\n\n{0}";
const std::string_view reason_missing_artifact = "missing_artifact";
const std::string_view message_missing_artifact = "⚠ 没有拿到可验证的产物({0})。这版不能算完成,我没有自动打开它;请继续修复:重新生成文件并返回存在的 dir 或 artifactPath。";

const std::string_view job_progress_kind = "deliver";
const Progress job_progress_plan = {"plan", "Planning deliverable", "识别输出格式、质量契约和证据要求"};
const Progress job_progress_produce = {"produce", "Generating files", "Kelo 引擎正在生成可交付文件"};
const Progress job_progress_verify = {"verify", "Verifying artifact", "校验文件格式、证据和可打开路径"};
const std::string_view job_progress_event = "kelo-progress";
const std::string_view job_done_event = "kelo-done";
const std::string_view job_produce_path = "/api/produce";
// This slot has no number, so the fill function of deliver_verify.cpp would leave it as it stands;
// it needs a formatter that accepts "{}".
const std::string_view job_restart_failed = "还没法生成文件:{}。先在设置里接入并启用一个 API Key。";
const std::string_view job_no_answer = "没做成,Kelo 引擎没响应(可能还在启动,稍等再试)";
const std::string_view job_unreadable_reply = "刚那个大任务处理出错了,再试一次?";

} // namespace kelo::deliver_texts
