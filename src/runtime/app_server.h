// The headless JSON-RPC 2.0 server: another program starts us with
// `--headless --stdio`, writes one request per line on our stdin and reads
// exactly one response line per request from our stdout. The server keeps
// one conversation of its own, handed to one request at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/record_failures.h"
#include "platform/standard_descriptors.h"
#include "platform/worker_owner.h"
#include "runtime/headless_conversation.h"

namespace kelo {

// True when one argument is exactly "--headless" and one is exactly
// "--stdio", anywhere (the program path at position 0 included).
bool headless_requested(std::span<char* const> arguments);

// What the serve loop accepts.
struct HeadlessLimits {
    // The longest request line, line end not counted: room for a real
    // prompt. A longer line is answered with one error and skipped unread.
    size_t max_line_bytes = size_t{16} << 20;
};

// Serves stdin until it ends. 0 at the end of input (MCP servers shut down),
// 1 when the server cannot set itself up or a response cannot be written.
// Nothing but response lines reaches stdout. `closed` tells which standard
// descriptors the start found closed (now on /dev/null): without an output
// no request is read, and that is told on stderr.
int run_headless_stdio(const HeadlessLimits& limits = {}, ClosedStandardDescriptors closed = {});

// One line (without its line ending) → one response, as compact JSON text:
// -32700 with id null for a line that is not exactly one JSON value (or not
// valid UTF-8), else dispatch_request's response.
std::string handle_request_line(std::string_view line, HeadlessConversation& conversation, WorkerOwner& workers);

// Runs one parsed request and answers the success form {id, jsonrpc,
// result} or the error form, as compact JSON text. Never fails: every
// failure is an error response. Turn threads, and whatever they leave
// running, are counted by `workers`.
std::string dispatch_request(const Json& request, HeadlessConversation& conversation, WorkerOwner& workers);

// {error: {code, message}, id, jsonrpc "2.0"}.
Json jsonrpc_error_response(const Json& id, int64_t code, std::string_view message);

// The step limit and deadline of `thread.run`, from its params: a
// non-negative JSON integer is clamped into 1..12 steps and 1000..300000 ms;
// anything else gives 12 steps and 120000 ms.
struct ThreadRunLimits {
    size_t max_steps = 12;
    uint64_t timeout_ms = 120000;
};
ThreadRunLimits thread_run_limits(const Json& params);

} // namespace kelo
