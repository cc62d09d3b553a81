// The guardian's fixed texts: the prompt it sends and its error texts, byte
// for byte. "{}" marks where values go, in order.
#pragma once

#include <string_view>

namespace kelo::guardian_texts {

// The system message of every review request (210 bytes).
extern const std::string_view system_prompt;
// The user message: command, task goal, workspace summary. Its "\n" are a
// backslash and an n, not line breaks.
extern const std::string_view user_template;
// The workspace root, then the markers found there joined by ",".
extern const std::string_view workspace_summary;

// Why one attempt failed.
extern const std::string_view no_key;
extern const std::string_view request_failed;
// The status with its reason phrase, then the start of the body.
extern const std::string_view status_error;
extern const std::string_view response_json_invalid;
extern const std::string_view missing_content;
// The parser's message, then the start of the cleaned content.
extern const std::string_view content_json_invalid;
extern const std::string_view mock_failure;
extern const std::string_view mock_json_invalid;

// Every provider failed; the attempts follow.
extern const std::string_view chain_failed;

} // namespace kelo::guardian_texts
