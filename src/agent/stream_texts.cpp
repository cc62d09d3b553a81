/*
 * Holds the wording of the model call's errors and mock replies; the header's `extern`
 * declarations give these constants external linkage, which a namespace-scope `const` would
 * otherwise lack.
 */
#include "agent/stream_texts.h"

namespace kelo::stream_texts {

const std::string_view no_key_error = "当前 API 接入没有可用 key";
const std::string_view network_prefix = "网络异常: ";
const std::string_view status_prefix = "接口出错(";
const std::string_view status_infix = "): ";
const std::string_view line_too_long = "接口回复的一行超过 {} 字节,已停止读取";
const std::string_view retry_suffix = "(重试多次仍失败,检查网络或稍后再试)";
const std::string_view mock_invalid_prefix = "KELO_AGENT_MOCK_SCRIPT JSON invalid:";
const std::string_view mock_not_array = "KELO_AGENT_MOCK_SCRIPT must be a JSON array";
const std::string_view mock_empty_reply = "好的。";

} // namespace kelo::stream_texts
