// One agent turn: preparing its messages (fresh system prompt, orphan tool
// messages dropped, the user message, the preflights' messages), the turn
// loop that lets the model work in steps, and the records written when a
// turn ends with a text reply. Shared by the window's `ask`, the headless
// `thread.run`, sub-agents and the memory run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/stream.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/cancel_token.h"
#include "platform/worker_owner.h"
#include "runtime/current_session.h"
#include "runtime/session.h"
#include "runtime/trace_io.h"

namespace kelo {

// The error of a turn abandoned through its cancel token; such a turn
// writes no end-of-turn records.
inline constexpr char k_turn_cancelled_error[] = "turn: cancelled";

struct TurnContext {
    MessageList messages;
    std::string turn_id;
    std::string session_id;
    // Where the turn is recorded; its tools get it. Required.
    SessionStore* sessions = nullptr;
    // The provider record the turn uses, with its key.
    Json provider;
    ChatClient chat_client;
    // Index of the turn's user message in `messages`.
    size_t turn_start = 0;
};

// Resolves the provider, writes a fresh system prompt over element 0,
// drops orphan tool messages, appends the user message and runs the
// user_prompt_submit hook, whose preflight calls hear `cancel`. The turn
// works in the conversation's session, which gets an id only once a
// provider was found. The error is the provider's ("还没启用可用 API 接入").
Result<TurnContext> build_turn_messages(std::string_view prompt, MessageList history, CurrentSession& session,
                                        const CancelToken* cancel = nullptr);

struct TurnLoopParams {
    MessageList messages;
    Json tools = Json::array();
    std::string prompt;
    Json provider;
    ChatClient chat_client;
    std::string turn_id;
    // The session the tool trace lines are filed under.
    std::string session_id;
    // Where the turn's tools record (a sub-agent, the memory run).
    SessionStore* sessions = nullptr;
    size_t turn_start = 0;
    size_t max_steps = 12;
    // None: no page events, kelo_deliver refused, stop markers end the run.
    SharedAppHandle app;
    bool allow_confirm = true;
    const CancelToken* cancel = nullptr;
    // How deep in sub-agents the turn runs (0, or 1 for a child); its tools get it.
    unsigned depth = 0;
    // Where the threads the turn leaves running are counted; its tools get it.
    WorkerOwner* workers = nullptr;
};

// What a driver chooses for its turn; everything else comes from the turn's
// context. The token is not defaulted: every driver says how its turn ends.
struct TurnDriverSettings {
    Json tools = Json::array();
    std::string prompt;
    size_t max_steps = 12;
    SharedAppHandle app;
    bool allow_confirm = true;
    unsigned depth = 0;
    WorkerOwner* workers = nullptr;
};
TurnLoopParams turn_loop_params(const TurnContext& context, const CancelToken* cancel, TurnDriverSettings settings);

struct TurnResult {
    MessageList messages;
    std::string reply;
    // {"kind":"text","text"} or the ConfirmRequest ({"kind":"confirm",...}).
    Json outcome;
    size_t steps = 0;
    bool finished = false;
};

// The error is the model call's, or k_turn_cancelled_error.
Result<TurnResult> run_turn_loop(TurnLoopParams params);

// The result of every ending with a text: outcome {"kind":"text","text"}.
TurnResult make_text_result(MessageList messages, std::string_view text, bool finished, size_t steps);

// A tool result that shows a refusal or a needed confirmation; it stops a
// run without an application handle.
bool is_tool_stop_marker(std::string_view text);

// The end-of-turn records of a text reply, in order: the runtime trace
// record, the session rollout (from turn_start on; the first write takes
// the whole list) and the turn trace with the task state. Storing the list
// into a conversation, and following the session there, is the caller's
// business. Answers the session the turn was stored under (append_rollout's).
std::string write_turn_records(const TurnContext& context, std::string_view prompt, const MessageList& messages,
                               std::string_view reply, TurnKind kind);

} // namespace kelo
