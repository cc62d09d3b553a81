/*
 * Holds the fixed data the preflights work from: word tables that decide whether a prompt fires,
 * and texts that go into records, call ids and rules. The tables are private arrays, published at
 * the end as spans so that users don't depend on their sizes. Prompts are lower-cased before they
 * meet these words, so Latin entries must be written in lower case. Several rule texts are
 * fragments that the runners join around values known only at run time.
 */
#include "agent/preflight_texts.h"

#include <array>

namespace kelo::preflight_texts {

namespace {

// Compared with the whole trimmed prompt, not searched for in it: "检查一下" fires by this table,
// "检查一下代码" does not.
constexpr std::array<std::string_view, 8> k_follow_up_answers = {"检查", "复查", "核查", "都要", "查一下", "全都要", "检查一下", "全部都要"};
// "升级", "新增" and "接入" stand in k_ability_words too, so one of them alone passes both tests:
// "新增一个功能" fires with no other word about the assistant.
constexpr std::array<std::string_view, 14> k_self_words = {"你", "kelo", "自己", "自我", "自身", "能力", "技能", "skill", "skills", "升级", "新增", "接入", "模型", "codex"};
constexpr std::array<std::string_view, 13> k_ability_words = {"会", "能", "检查", "核查", "评估", "新增", "升级", "优化", "补", "接入", "实现", "做到", "差距"};
// One marker anywhere vetoes the word-pair test. "/" already catches paths and full links; the
// extensions catch bare file names such as "main.rs".
constexpr std::array<std::string_view, 6> k_code_markers = {"/", ".rs", ".js", ".json", ".md", "http"};
// Each entry adds two messages to the self capability run and one name to its rule, so a change
// here also changes the seven messages that preflights.h promises.
constexpr std::array<std::string_view, 3> k_audit_tools = {"codex_capability_audit", "reliability_status", "gold_status"};
constexpr std::array<std::string_view, 9> k_topic_business_office = {"商务", "办公", "澄屿", "办公室", "公文", "合同", "台账", "会议纪要", "报表"};
constexpr std::array<std::string_view, 8> k_topic_china_software = {"中国", "中文", "小红书", "b站", "微博", "抖音", "qwen", "通义"};
constexpr std::array<std::string_view, 4> k_topic_browser_agent = {"browser", "浏览器", "网页", "playwright"};
constexpr std::array<std::string_view, 5> k_topic_desktop_agent = {"desktop", "桌面", "computer", "电脑", "gui"};
constexpr std::array<std::string_view, 5> k_topic_code_agent = {"code", "coding", "编程", "代码", "codex"};
// "agent" is a broad word that prompts on the other topics may hold as well, which is why this
// table is tried last.
constexpr std::array<std::string_view, 4> k_topic_agent_skills = {"skill", "skills", "能力", "agent"};
// Order is priority, since the first topic with a match wins: "github 浏览器 agent" gives
// browser_agent, although "agent" would also match agent_skills. The outer double braces are the
// std::array and the plain array inside it.
constexpr std::array<Topic, 6> k_github_topics = {{
    {"business_office", k_topic_business_office},
    {"china_software", k_topic_china_software},
    {"browser_agent", k_topic_browser_agent},
    {"desktop_agent", k_topic_desktop_agent},
    {"code_agent", k_topic_code_agent},
    {"agent_skills", k_topic_agent_skills},
}};

} // namespace

const std::string_view live_web_schema = "kelo.live_web_preflight.v1";
const std::string_view platform_trends = "platform_trends";
const std::string_view browser_observe = "browser_observe";
const std::string_view xiaohongshu = "xiaohongshu";
const std::string_view bilibili = "bilibili";
const std::string_view search_mode = "search";
const std::string_view live_web_call_prefix = "live_web_";
const std::string_view live_web_title = "# live web preflight 已执行";
const std::string_view live_web_time_label = "当前时间:";
const std::string_view live_web_year_label = "当前公历年份:";
// The trailing space here and the spaces at both ends of the middle part set the year off from the
// Chinese text: with 2025 the joins read "必须优先找 2025 或最新可核验来源" and "早于 2025,要说".
const std::string_view live_web_rule_head = "规则:基于上面的真实网络观察回答。结果里 read[*]_excerpt 是网页正文摘要,若含所需数值(价格/工资/薪资/汇率/行情等)直接据此作答并标注来源 URL 与 as-of/来源日期。用户没指定历史年份时,默认是在问当前情况,必须优先找 ";
const std::string_view live_web_rule_middle = " 或最新可核验来源;如果最新可核验公开来源的生效日期早于 ";
const std::string_view live_web_rule_tail = ",要说\"截至当前未找到更新公告/最新可核验公开标准为 X 生效\",不能简单说成\"过时不能用\"。只有链接没有正文时,用 browser_observe(mode=read,url=候选链接)再读一页取正文。若最新来源缺失,明确标 DATA_GAP 并继续换关键词/来源。run_shell 处于禁网沙箱,联网只能用 browser_observe/browser_dom_observe,不要再 curl/wget 外网 API。不要说系统限制或无法获取实时数据;若确实不足,给出已看到的候选、不确定性和下一步核验方式。";
const std::string_view program_launch_call_prefix = "program_launch_";
// Sent after a failed launch as well as a successful one, so it has to tell the model what to
// answer in both cases.
const std::string_view program_launch_rule = "# program launch preflight 已执行\n规则:用户要打开的是程序,不是源码文件夹。若 open_program 成功,只回答“打开了”。若返回 open_program_failed,说明程序未就绪和下一步 setup/build 命令;禁止再调用 open_path 打开项目文件夹来冒充成功。";
const std::string_view runtime_settings_schema = "kelo.runtime_settings_preflight.v1";
const std::string_view settings_tool = "settings_status";
const std::string_view runtime_settings_kind = "runtime_settings";
const std::string_view runtime_settings_call_prefix = "runtime_settings_";
const std::string_view runtime_settings_rule = "# runtime settings preflight 已执行\n规则:回答当前模型/API/路由树/接入数量时,只能基于上面的 settings_status。不得猜测 provider/model,不得暴露明文 API key。";
const std::string_view self_capability_schema = "kelo.self_capability_preflight.v1";
// The runner adds the tool's name and another underscore before the id is made, as in
// "self_capability_gold_status_".
const std::string_view self_capability_call_prefix = "self_capability_";
// Joined up, the head and middle parts give "schema:kelo.self_capability_preflight.v1", then on
// the next line "tools:codex_capability_audit -> reliability_status -> gold_status". The labels
// end in a bare colon because the values follow directly.
const std::string_view self_capability_rule_head = "# self capability preflight 已执行\nschema:";
const std::string_view self_capability_rule_middle = "\ntools:";
const std::string_view self_capability_rule_tail = "\n规则:只能基于上面的能力审计、reliability 账本和 gold cases 回答。严禁说“已经新增/已经接入/已经实现”未在工具结果中登记并验证的能力。若用户要求新增全部技能,回答为:当前不能凭空自我升级;只能列出已验证能力、未达标缺口、下一步应实现的工程任务。发现刚才回答夸大时要直接承认并纠正。";
const std::string_view tool_separator = " -> ";
const std::string_view delivery_schema = "kelo.delivery_preflight.v1";
const std::string_view deliver_tool = "kelo_deliver";
// Travels in the record's `rule` member; no runner in preflights.cpp appends it as a message.
const std::string_view delivery_rule = "办公/报告/行情/数据交付必须直接进入 Kelo 引擎,禁止模型先空口解释限制。";
const std::string_view github_schema = "kelo.github_research_preflight.v1";
const std::string_view github_tool = "github_repo_search";
const std::string_view github_call_prefix = "github_research_";
// The same text follows an empty, failed or good search, so it also covers what to say when
// nothing was found.
const std::string_view github_rule = "# GitHub research preflight 已执行\n规则:必须基于上面的真实 repo 结果回答;每个推荐项至少带 repo 全名或 URL、stars/updated/language 中的两项证据,并说明和 Kelo 能力缺口的关系。搜索失败时不要假装找到,要说明失败原因并换关键词/建议下一步。";
const std::string_view general_topic = "general";
// These spans own nothing: they point into the constexpr arrays above, which last for the whole
// program. They are constant-initialised, so initialisers in other files can read them too.
const std::span<const std::string_view> follow_up_answers = k_follow_up_answers;
const std::span<const std::string_view> self_words = k_self_words;
const std::span<const std::string_view> ability_words = k_ability_words;
const std::span<const std::string_view> code_markers = k_code_markers;
const std::span<const std::string_view> audit_tools = k_audit_tools;
const std::span<const Topic> github_topics = k_github_topics;

} // namespace kelo::preflight_texts
