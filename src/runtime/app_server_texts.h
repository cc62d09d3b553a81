// Fixed texts of the headless JSON-RPC server: switches, error messages and
// the records' fixed values. The callers of the server match them exactly.
#pragma once

#include <array>
#include <string_view>

namespace kelo::headless_texts {

inline constexpr std::string_view k_headless_switch = "--headless";
inline constexpr std::string_view k_stdio_switch = "--stdio";
inline constexpr std::string_view k_jsonrpc_version = "2.0";
inline constexpr std::string_view k_runtime_failed = "headless runtime failed:";
inline constexpr std::string_view k_parse_error = "parse error:";
inline constexpr std::string_view k_missing_method = "missing method";
inline constexpr std::string_view k_unknown_method = "unknown method:";
inline constexpr std::string_view k_prompt_required = "thread.run requires params.prompt";
inline constexpr std::string_view k_resume_requires_id = "session.resume requires params.session_id";
inline constexpr std::string_view k_fork_requires_id = "session.fork requires params.session_id";
inline constexpr std::string_view k_timed_out_prefix = "thread.run timed out after ";
inline constexpr std::string_view k_timed_out_suffix = "ms";
inline constexpr std::string_view k_initialize_schema = "kelo.headless.initialize.v1";
inline constexpr std::string_view k_server_name = "kelo-app";
inline constexpr std::string_view k_transport = "stdio-jsonrpc";
inline constexpr std::string_view k_server_version = "0.1.1-beta.3";
inline constexpr std::string_view k_thread_result_schema = "kelo.headless.thread_result.v1";
inline constexpr std::string_view k_session_fork_schema = "kelo.headless.session_fork.v1";

// The methods `initialize` announces, in this order.
inline constexpr std::array<std::string_view, 5> k_capabilities = {
    "thread.run", "session.list", "session.resume", "session.fork", "tools.list",
};

} // namespace kelo::headless_texts
