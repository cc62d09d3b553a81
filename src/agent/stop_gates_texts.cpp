/*
 * Supplies the repair texts and the word lists that the stop gates work with. The gates fill each
 * "{}" by position from a list of values, so the number and order of slots must agree with the
 * call in stop_gates.cpp. The lists are tried as substrings: a short entry also catches the longer
 * words that contain it. Reply words have to be lower-case, because the reply is lowered before
 * the search, while several tool markers are compared with the result as it came.
 */
#include "agent/stop_gates_texts.h"

#include <array>

namespace kelo::stop_gates_texts {

namespace {

// Short entries such as 无法, 不能 and 不足 already cover longer ones like 无法完成. Adding a short word
// here lets more replies through completion_gate, as an admission outweighs a claim.
constexpr std::array<std::string_view, 28> k_admission_words = {"没完成", "未完成", "无法完成", "不能完成", "没有完成", "没做到", "没做成", "失败", "报错", "出错", "无法", "不能", "没找到", "没有找到", "不足", "不确定", "需要你", "需要登录", "需要授权", "被限制", "限流", "rate limit", "failed", "error", "not found", "cannot", "can't", "unable"};
// 打开了 is also how open_action_reply words its replies, so such a reply is judged as a claim of
// success.
constexpr std::array<std::string_view, 17> k_claim_words = {"完成", "已完成", "已经完成", "搞定", "做好", "打开了", "获取了", "已获取", "找到了", "已找到", "搜到了", "查到了", "成功", "已为您", "done", "completed", "success"};
constexpr std::array<std::string_view, 1> k_open_app_words = {"打开"};
constexpr std::array<std::string_view, 2> k_open_url_words = {"打开", "去"};
constexpr std::array<std::string_view, 3> k_open_program_words = {"打开", "启动", "运行"};
constexpr std::array<std::string_view, 1> k_open_path_words = {"打开"};
// These tell of missing evidence or blocked access. A general failure word added here would let a
// reply skip the evidence demand.
constexpr std::array<std::string_view, 22> k_insufficiency_words = {"依据不足", "证据不足", "来源不足", "结果不足", "未能核验", "无法核验", "需要登录", "需要授权", "需要你登录", "需要继续", "需要打开", "没找到", "没有找到", "未找到", "没查到", "无法确定", "不确定", "受限", "限制了访问", "限流", "blocked", "rate limit"};
// One of these is enough without a digit, unlike the units in the next list.
constexpr std::array<std::string_view, 30> k_finding_words = {"以下是", "前十", "10个", "十个", "热度最高", "讨论度最高", "热门话题", "关键词", "榜单", "排行", "项目", "仓库", "行情", "参考价", "报价", "价格", "元/瓶", "元/箱", "元/克", "泰铢", "thb", "日薪", "月薪", "薪资", "工资", "美元/盎司", "查到", "查了", "找到了", "获取到"};
constexpr std::array<std::string_view, 11> k_figure_unit_words = {"元", "$", "¥", "%", "瓶", "箱", "盎司", "泰铢", "thb", "日薪", "月薪"};
// The space after the dot keeps a decimal apart from a list item: "1. " is not found in "1.5".
constexpr std::array<std::string_view, 6> k_list_markers = {"1. ", "2. ", "3. ", "1、", "2、", "3、"};
// ".com" or "http" is enough, so a bare link counts as naming the source.
constexpr std::array<std::string_view, 20> k_source_words = {"来源", "基于", "公开", "观察", "搜索结果", "候选", "链接", "url", "http", ".com", ".cn", ".org", "as-of", "截至", "github.com", "bilibili.com", "xiaohongshu", "小红书", "b站", "网页"};
// These must match the tools' result texts letter for letter; after a renaming on one side,
// live-web turns would find no evidence.
constexpr std::array<std::string_view, 4> k_live_web_result_markers = {"platform_trends_result", "browser_observe_result", "browser_dom_result", "github_repo_search_result"};
constexpr std::array<std::string_view, 6> k_live_web_source_markers = {"url:", "source:", "final_url:", "repo_url", "http://", "https://"};
// The last three are repeated from the result markers, so results of those tools pass the excerpt
// test by their marker alone.
constexpr std::array<std::string_view, 6> k_live_web_excerpt_markers = {"read[", "read_excerpt", "text_excerpt:", "browser_dom_result", "platform_trends_result", "github_repo_search_result"};
constexpr std::array<std::string_view, 4> k_launch_verified_markers = {"verified.ok=true", "已验证打开", "已验证进程运行", "已启动"};
// 找到 is contained in 未找到, so both outcomes of a search match.
constexpr std::array<std::string_view, 3> k_file_found_markers = {"找到", "未找到", "path:"};

} // namespace

const std::string_view completion_heading = "# completion gate: 禁止假完成";
const std::string_view completion_status_line = "本轮工具状态:{},优先修复:{};最终回复却声称任务完成。";
const std::string_view completion_instruction = "不要结束。必须继续调用工具换策略修复并验证;若确实无法修复,明确说失败/阻塞/需要用户动作,不能说完成。";
// Fills the priority slot when the evidence names none, so the sentence is never left with a gap.
const std::string_view priority_fallback = "tool_failed";
const std::string_view observation_text = "# observation gate: 禁止无观察回答\n本任务类型:{}\n{}\n不要直接结束、不要凭记忆回答。先调用对应工具 observe,拿到结果后再 verify/repair/finish。";
// Has no trailing space, as it also stands alone as a reply; opened_named adds the space before a
// name.
const std::string_view opened = "打开了";
const std::string_view opened_openclaw = "打开了 OpenClaw";
// Lower-case because the program's name is lowered before the comparison.
const std::string_view openclaw_name = "openclaw";
const std::string_view program_fallback = "程序";
// The same marker stands in two of the live-web lists above; the three have to change together.
const std::string_view github_result_marker = "github_repo_search_result";
const std::string_view settings_marker = "kelo.settings_status.v1";
// A whole sentence serves as the marker, so rewording it in the tool's result alone would leave
// both delivery kinds without evidence.
const std::string_view deliver_handoff = "已把这个大任务提交给 Kelo 引擎";
const std::string_view evidence_no_evidence = "# evidence gate: 缺少足够证据\n本任务类型:{}\n{}\n虽然本轮调用了工具,但没有拿到满足该任务的 verified evidence。请继续 observe/verify,或明确说明依据不足和下一步核验方式。";
// Four slots in this order: kind, status, priority, rule.
const std::string_view evidence_unsupported = "# evidence gate: 依据不足,禁止包装成结论\n本任务类型:{}\n工具状态:{},优先修复:{}\n{}\n上一轮 observation 失败或只有 warning。不要输出确定榜单/话题/仓库/结果。请继续换来源/换关键词/换工具观察;如果需要登录或动态页面核验,明确说证据不足、缺哪个来源、下一步要打开哪里。";
// This text and the next take the same single slot, the kind, which lets the caller choose between
// them in one call.
const std::string_view evidence_no_as_of = "# evidence gate: 结论缺 as-of\n本任务类型:{}\n用户没有指定历史年份,默认是在问当前/最新数据。价格/薪资/行情类结论必须带当前年份或明确查询/访问时间,并说明来源日期。请继续核验最新来源,不要把旧页面或旧基准包装成当前结论。";
const std::string_view evidence_old_year = "# evidence gate: 时效错误,旧年份不能当当前结论\n本任务类型:{}\n用户没有指定历史年份,默认要当前/最新数据。最终回答出现旧年份,但没有当前 as-of/来源日期。请继续换关键词观察最新来源,或明确标 DATA_GAP,不要把旧数据包装成当前薪资/价格/行情。";
const std::string_view evidence_no_source = "# evidence gate: 结论缺来源\n本任务类型:{}\n已经有 observation,但最终结论没有交代来源/基于什么观察。请用简短方式标明来源或候选依据,并说明不确定性;不要裸列确定结论。";
const std::span<const std::string_view> admission_words = k_admission_words;
const std::span<const std::string_view> claim_words = k_claim_words;
const std::span<const std::string_view> open_app_words = k_open_app_words;
const std::span<const std::string_view> open_url_words = k_open_url_words;
const std::span<const std::string_view> open_program_words = k_open_program_words;
const std::span<const std::string_view> open_path_words = k_open_path_words;
const std::span<const std::string_view> insufficiency_words = k_insufficiency_words;
const std::span<const std::string_view> finding_words = k_finding_words;
const std::span<const std::string_view> figure_unit_words = k_figure_unit_words;
const std::span<const std::string_view> list_markers = k_list_markers;
const std::span<const std::string_view> source_words = k_source_words;
const std::span<const std::string_view> live_web_result_markers = k_live_web_result_markers;
const std::span<const std::string_view> live_web_source_markers = k_live_web_source_markers;
const std::span<const std::string_view> live_web_excerpt_markers = k_live_web_excerpt_markers;
const std::span<const std::string_view> launch_verified_markers = k_launch_verified_markers;
const std::span<const std::string_view> file_found_markers = k_file_found_markers;

} // namespace kelo::stop_gates_texts
