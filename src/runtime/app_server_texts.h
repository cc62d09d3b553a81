// Fixed texts of the headless JSON-RPC server: switches, error messages and
// the records' fixed values. The callers of the server match them exactly.
#pragma once

#include <span>
#include <string_view>

namespace kelo::headless_texts {

extern const std::string_view headless_switch;
extern const std::string_view stdio_switch;
extern const std::string_view jsonrpc_version;
extern const std::string_view runtime_failed;
// After runtime_failed when the server was started with standard output closed.
extern const std::string_view output_closed;
// The one line on standard error per kind of record that cannot be written:
// the record's file, then the error.
extern const std::string_view records_unsaved;
// Told once when commands cannot run confined here: why.
extern const std::string_view confinement_unavailable;
extern const std::string_view parse_error;
// After parse_error for a request line past the limit, the limit in bytes.
extern const std::string_view line_too_long;
extern const std::string_view missing_method;
extern const std::string_view unknown_method;
extern const std::string_view prompt_required;
extern const std::string_view resume_requires_id;
extern const std::string_view fork_requires_id;
extern const std::string_view timed_out_prefix;
extern const std::string_view timed_out_suffix;
extern const std::string_view initialize_schema;
extern const std::string_view server_name;
extern const std::string_view transport;
extern const std::string_view server_version;
extern const std::string_view thread_result_schema;
extern const std::string_view session_fork_schema;
// The refusal of a session id that could name another file than a rollout.
extern const std::string_view not_plain_session_id;
// The methods `initialize` announces, in this order.
extern const std::span<const std::string_view> capabilities;

} // namespace kelo::headless_texts
