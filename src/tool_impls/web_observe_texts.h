// The fixed texts of the web observation tools, byte for byte.
#pragma once

#include <string_view>

namespace kelo::web_observe_texts {

// After the label: the program did not answer in time.
extern const std::string_view observe_timed_out;
// After the label, before the system's error text.
extern const std::string_view python_start_failed;
extern const std::string_view url_not_http;
extern const std::string_view query_or_url_empty;
extern const std::string_view trends_query_empty;
extern const std::string_view trends_unknown_platform;
extern const std::string_view github_query_empty;
// The timeframe when the call names none.
extern const std::string_view default_timeframe;
// The error of the DOM observation record.
extern const std::string_view dom_unavailable;

} // namespace kelo::web_observe_texts
