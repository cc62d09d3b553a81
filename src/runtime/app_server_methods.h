// What the headless server's files share: the error codes and the method
// bodies dispatch_request calls. Not for use outside the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/worker_owner.h"
#include "runtime/headless_conversation.h"

namespace kelo::headless {

enum class ErrorCode : int64_t {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    BadParams = -32001,
    TurnFailed = -32000,
    TurnTimedOut = -32010,
};

inline int64_t code_number(ErrorCode code) { return static_cast<int64_t>(code); }

struct MethodError {
    ErrorCode code = ErrorCode::BadParams;
    std::string message;
};

// A method's result value, or the code and message of its error response.
using MethodResult = Result<Json, MethodError>;

// The turn runs on a thread counted by `workers`; one still running at its
// deadline is cancelled and left to end there.
MethodResult thread_run(const Json& params, HeadlessConversation& conversation, WorkerOwner& workers);

// Both make the loaded session's messages, trimmed (trim_history), the conversation.
MethodResult session_resume(const Json& params, HeadlessConversation& conversation);
MethodResult session_fork(const Json& params, HeadlessConversation& conversation);

} // namespace kelo::headless
