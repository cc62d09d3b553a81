/*
 * Defines the Chinese reply texts; the included header's extern declarations give these const
 * views external linkage.
 */
#include "agent/ask_texts.h"

namespace kelo::ask_texts {

const std::string_view deliver_tool_result = "已把这个大任务提交给 Kelo 引擎在后台处理。请这样回复用户:正在做了、约几十秒做好会通知;这期间可以继续做别的。不要再调用任何工具。";
const std::string_view deliver_reply = "正在做了,约几十秒做好会通知。";
const std::string_view no_output_reply = "(agent 没有输出,检查下命令对不对)";
const std::string_view start_failed = "启动 agent 失败: ";

} // namespace kelo::ask_texts
