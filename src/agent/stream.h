// The model call of one turn step: a streamed chat-completions request to the
// active provider, with retries, page events for the text as it arrives and
// tool calls gathered from their streamed pieces. KELO_AGENT_MOCK_SCRIPT can
// stand in for the model. Also the HTML filter for command output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/line_splitter.h"
#include "common/result.h"
#include "platform/app_handle.h"
#include "platform/cancel_token.h"

namespace kelo {

// The error of a call whose cancel token was raised; the caller abandons the turn.
inline constexpr char k_chat_cancelled_error[] = "stream_chat: cancelled";

// How the chat requests of a turn are made. The turn preparation sets the
// connect limit; the other values keep their defaults outside tests. A limit
// of 0 means none.
struct ChatClient {
    std::chrono::milliseconds connect_timeout{15000};
    // Wait for the response head: a server that accepts and never answers
    // must not hold the turn forever. Counts as a failed attempt.
    std::chrono::milliseconds head_timeout{60000};
    // Longest silence between two body chunks; the reply is what arrived.
    std::chrono::milliseconds idle_timeout{60000};
    // The pause after failed attempt n is retry_base × 2^n.
    std::chrono::milliseconds retry_base{500};
    // The longest line of a streamed reply, its line end not counted; a
    // longer one fails the call.
    size_t max_line_bytes = size_t{8} << 20;
    // What is kept of an error reply's body, which only shows its start.
    size_t max_error_body_bytes = 4096;
};

// One step's answer: the streamed text unchanged and the tool calls, each
// {"id", "type":"function", "function":{"name", "arguments"}} with the
// arguments text exactly as the model wrote it.
struct StepReply {
    std::string text;
    std::vector<Json> tool_calls;
};

// A tool call while its pieces stream in.
struct PartialToolCall {
    std::string id;
    std::string name;
    std::string arguments;
};

using PartialToolCalls = std::map<uint64_t, PartialToolCall>;

// The ToolCall of one partial call; none when it never got a name.
std::optional<Json> next_tool_call_entry(const PartialToolCall& call);
// The named calls in ascending index order.
std::vector<Json> assistant_tool_calls(const PartialToolCalls& calls);

// Splits a streamed body into lines on line-feed bytes (so a character cut
// between chunks decodes whole) and gathers the text and the tool calls of
// its "data:" lines. Bytes after the last line feed are never used.
class ChatStreamReader {
public:
    explicit ChatStreamReader(size_t max_line_bytes = size_t{8} << 20)
        : m_lines({.max_line_bytes = max_line_bytes, .past_cap = PastCap::Stop}) {}

    // Handles every line the chunk completes; `on_text` gets each non-empty
    // content piece in arrival order. False once a line is longer than the
    // limit: nothing more is read.
    bool feed(std::string_view chunk, const std::function<void(const std::string&)>& on_text = {});

    // True once a line passed the limit.
    bool overflowed() const { return m_lines.stopped(); }
    // True once a content piece, a tool-call piece or "[DONE]" arrived: the
    // stream answered, however it ends.
    bool answered() const { return m_answered; }
    // True when the body so far reads as server-sent events (or is blank),
    // not as a plain answer such as an error object.
    bool looks_like_event_stream() const;
    // The first `count` characters of the body as received (invalid UTF-8 as U+FFFD).
    std::string body_start(size_t count) const;

    const std::string& text() const { return m_text; }
    const PartialToolCalls& tool_calls() const { return m_calls; }
    StepReply reply() const;

private:
    void handle_line(std::string_view bytes, const std::function<void(const std::string&)>& on_text);

    LineSplitter m_lines;
    std::string m_body_start;
    std::string m_text;
    PartialToolCalls m_calls;
    bool m_answered = false;
};

// The model call of a turn step: the mock reply when KELO_AGENT_MOCK_SCRIPT
// is set, else stream_chat. Blocks until the reply is complete.
Result<StepReply> next_model_reply(const Json& provider, const ChatClient& client, const Json& messages,
                                   const Json& tools, AppHandle* app, const CancelToken* cancel = nullptr);

// The same with the message list already written as one compact JSON
// array text: a turn's long list is not copied into a tree of its own first.
Result<StepReply> next_model_reply_text(const Json& provider, const ChatClient& client, std::string messages_text,
                                        const Json& tools, AppHandle* app, const CancelToken* cancel = nullptr);

// POSTs {"messages","model","stream":true,"tools"} to the provider's
// `chat_url` with its `api_key` as bearer key, retrying network failures
// (a missing response head among them), 429 and 5xx up to four attempts in
// all. With `app`, each content piece is sent as "ask-chunk" as it arrives.
// A 2xx stream that breaks off or falls silent after some answer yields
// what arrived; one that ends before any is a failed attempt, retried; a
// 2xx body that is no event stream fails at once. Errors are the texts shown to the
// user, except k_chat_cancelled_error once `cancel` is raised (checked while
// waiting for the provider, during the back-off pauses and while streaming).
Result<StepReply> stream_chat(const Json& provider, const ChatClient& client, const Json& messages,
                              const Json& tools, AppHandle* app, const CancelToken* cancel = nullptr);

// None while KELO_AGENT_MOCK_SCRIPT is unset (or not UTF-8); else the next
// scripted turn or the script's error. The cursor is shared by the whole
// process and restarts when the variable's value changes.
std::optional<Result<StepReply>> mock_model_reply();

// Scripted tool calls in ToolCall form or flat ({"id"?, "name", "arguments"}).
std::vector<Json> mock_tool_calls(const Json& entries);
Json mock_tool_call(const Json& entry, size_t position);

} // namespace kelo
