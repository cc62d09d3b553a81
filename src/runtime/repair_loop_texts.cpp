/*
 * Holds the Chinese wording of the repair prompt: a heading, a status line with slots and two
 * alternative closing lines.
 */
#include "runtime/repair_loop_texts.h"

namespace kelo::repair_loop_texts {

const std::string_view heading = "# 自动修复提示";
const std::string_view status_line = "上一轮工具状态:{},优先修复:{},连续尝试:{}";
// The 3 is written out in the text, so a change of brake_after_attempts has to be made here too.
const std::string_view brake_line =
    "同一问题已连续自动修复 3 次。停止继续调用工具,请向用户说明具体阻塞点和下一步需要什么。";
const std::string_view keep_repairing_line =
    "请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。";

} // namespace kelo::repair_loop_texts
