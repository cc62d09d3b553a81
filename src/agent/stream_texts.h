// The fixed texts of the model call: the errors shown to the user and those
// of the mock script.
#pragma once

#include <string_view>

namespace kelo::stream_texts {

extern const std::string_view no_key_error;
// Before libcurl's own description of a failed exchange.
extern const std::string_view network_prefix;
// "接口出错(" + the status text + "): " + the start of the body.
extern const std::string_view status_prefix;
extern const std::string_view status_infix;
// A streamed line past the limit, the limit in bytes.
extern const std::string_view line_too_long;
// After the last error when every attempt failed.
extern const std::string_view retry_suffix;
// Before the JSON parser's own message.
extern const std::string_view mock_invalid_prefix;
extern const std::string_view mock_not_array;
// The reply of an empty mock script.
extern const std::string_view mock_empty_reply;

} // namespace kelo::stream_texts
