/*
 * Holds the guardian's prompts and error texts as views of string literals, which last for the
 * whole run.
 */
#include "runtime_kernel/guardian_texts.h"

namespace kelo::guardian_texts {

const std::string_view system_prompt =
    "你是 KELO 安全审批官。基于命令、任务目标和 workspace 摘要判断是否可自动批准。只输出 JSON,格式为 {\"decision\":\"approve|deny|ask_user\",\"reason\":\"...\"}。不要输出 markdown。";
// guardian_request_body fills the three slots by position, so reordering them here means
// reordering its values too.
const std::string_view user_template = "命令:\\n{}\\n\\n任务目标:\\n{}\\n\\nworkspace 摘要:\\n{}";
const std::string_view workspace_summary = "root={}, markers={}";
const std::string_view no_key = "当前 API 接入没有可用 key";
const std::string_view chain_failed = "guardian provider chain failed: ";
// Texts without slots that end in a colon are prefixes: the caller appends the detail directly,
// with no blank between.
const std::string_view request_failed = "guardian request failed:";
const std::string_view status_error = "guardian API status {}: {}";
const std::string_view response_json_invalid = "guardian response JSON invalid:";
const std::string_view missing_content = "guardian response missing content";
const std::string_view content_json_invalid = "guardian content JSON invalid:{}; content={}";
const std::string_view mock_failure = "mock provider failure:";
const std::string_view mock_json_invalid = "mock JSON invalid:";

} // namespace kelo::guardian_texts
