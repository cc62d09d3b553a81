/*
 * Supplies the turn loop's fixed replies, the texts it feeds back to the model, and the markers
 * that end a run without an app handle.
 */
#include "agent/turn_loop_texts.h"

namespace kelo::turn_loop_texts {

namespace {

// Searched as substrings, so a short marker widens what stops a run: "需要确认" also covers "命令需要确认".
constexpr std::string_view k_stop_markers[] = {"命令需要确认", "命令被拒绝", "命令执行出错", "(stderr)", "需要确认", "policy_review"};

} // namespace

const std::string_view step_limit_reply = "这个任务有点复杂,我没绕明白,换个说法再试试?";
// Ends in a colon because the summary of the requested actions is appended directly.
const std::string_view sub_agent_confirm_stop = "子 agent 遇到需要用户确认的受限动作,已停止执行:";
const std::string_view sub_agent_marker_stop = "子 agent 遇到需要用户确认或被策略拒绝的工具结果,已停止执行。";
const std::string_view deliver_started_result = R"txt(已把这个大任务提交给 Kelo 引擎在后台处理。请这样回复用户:正在做了、约几十秒做好会自动打开并通知,这期间可以继续做别的。不要再调用任何工具。)txt";
const std::string_view deliver_refused_result = "子 agent 不执行交付型后台任务,请由父 agent 处理。";
const std::string_view empty_answer = "好的。";
const std::string_view observation_gate_reply = "还不能直接回答,这个任务需要先用工具观察真实状态。";
const std::string_view completion_gate_reply = "还没完成,上一轮工具结果失败或未验证,需要继续修复后再给结果。";
const std::string_view evidence_gate_reply = R"txt(依据还不足,不能给确定结论。需要继续观察真实来源或让你登录/授权后再核验。)txt";
// The line break inside the raw string is part of the message.
const std::string_view live_web_repair = R"txt(# repair: 这不是合格回答
你刚才对实时网页任务做了空口拒绝。必须基于前面的 live web/tool observation 给出候选结果和不确定性;如果证据不足,说明哪些来源不足、下一步需要打开哪个页面核验,但不能只说无法直接访问。)txt";
const std::span<const std::string_view> stop_markers = k_stop_markers;

} // namespace kelo::turn_loop_texts
