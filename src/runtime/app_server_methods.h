// What the headless server's files share: the error codes and the method
// bodies dispatch_request calls. Not for use outside the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "runtime/session.h"

namespace kelo::headless {

enum ErrorCode : int64_t {
    k_parse_error = -32700,
    k_invalid_request = -32600,
    k_method_not_found = -32601,
    k_bad_params = -32001,
    k_turn_failed = -32000,
    k_turn_timed_out = -32010,
};

struct MethodError {
    int64_t code = k_bad_params;
    std::string message;
};

// A method's result value, or the code and message of its error response.
using MethodResult = Result<Json, MethodError>;

// The refusal of a session id that could name another file than a rollout.
inline constexpr std::string_view k_not_plain_session_id = "params.session_id is not a plain name";

MethodResult thread_run(const Json& params, MessageList& conversation);

MethodResult session_resume(const Json& params, MessageList& conversation);
MethodResult session_fork(const Json& params, MessageList& conversation);

} // namespace kelo::headless
