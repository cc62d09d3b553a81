// The body of the page command `ask`: one request typed by the user becomes
// one reply record. The request goes to the outside agent program when the
// agent settings name one, else it becomes a turn of the built-in agent
// (prepared, handed to the deliverable job or run through the turn loop, and
// recorded and stored back into the conversation when it ends with a text).
#pragma once

#include <string>
#include <string_view>

#include "agent/core.h"
#include "agent/session_cmd.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/worker_owner.h"

namespace kelo {

// {"kind":"text","text"} or the ConfirmRequest of a turn that needs the
// user's consent (remembered, so that exec_confirmed will run its actions).
// The error is the text for the page: the turn preparation's, the model
// call's or "启动 agent 失败: " and the system's reason; k_turn_cancelled_error
// when the window left the conversation meanwhile (the turn's token, from
// `conv`, reaches its preflights, tools and outside agent). `app` may be
// none; the threads the turn leaves running are counted by `workers`.
Result<Json> run_ask(SharedAppHandle app, std::string_view prompt, Conv& conv, WorkerOwner* workers = nullptr);

// The text without terminal escape sequences: from each ESC up to and
// including the next ASCII letter (to the end when none follows).
std::string strip_ansi_escapes(std::string_view text);

// The short-cut for a request the delivery preflight recognised: the three
// synthetic messages are appended to the prepared turn, the deliverable job
// starts in the background, the turn is recorded and stored into `conv`,
// and the reply record comes back without the model being called. A turn
// whose `cancel` was raised (the window left its conversation) is not stored.
Json run_deliver_shortcut(const SharedAppHandle& app, std::string_view prompt, TurnContext context,
                          const Json& preflight, Conv& conv, WorkerOwner* workers = nullptr,
                          const CancelToken* cancel = nullptr);

} // namespace kelo
