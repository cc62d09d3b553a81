// Sessions with the configured MCP servers: each server runs as our child
// and speaks JSON-RPC 2.0 over stdio, one message per line. A process-wide
// registry keeps one live session per server slug and reuses it while the
// process runs and its configuration is unchanged.
//
// Locks: the registry's lock is held only to look a session up, put one in
// or take one out, never while a session's lock is awaited or a server
// starts. A caller holds a session's lock for the whole of a request (or a
// listing), so requests to one server run one at a time and requests to
// different servers in parallel. Every wait of a call, the one for a busy
// server's lock included, also ends when its turn is cancelled and at the
// call's total limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/cancel_token.h"
#include "platform/child_process.h"
#include "tools/mcp_config.h"
#include "tools/mcp_pids.h"

namespace kelo {

struct McpClientOptions {
    // How long the wait for the answer to initialize lasts: the server may
    // still be starting.
    std::chrono::milliseconds start_wait = std::chrono::seconds(20);
    // How long each later wait for the next message of a server lasts.
    std::chrono::milliseconds reply_wait = std::chrono::seconds(20);
    // The most one listing or call may take, however often the server says
    // it is still at work (every message restarts the reply wait): the
    // start, the wait for a busy server and both attempts included.
    std::chrono::milliseconds total_wait = std::chrono::minutes(10);
    // The longest line a server may write: room for a 20 MB blob resource
    // (base64 and JSON escapes included). A longer one fails the call and
    // drops the session as a broken connection does.
    size_t max_line_bytes = size_t{64} << 20;
};

// What every wait of one listing or call also ends at.
struct McpWait {
    // The calling turn's token; none: only the limits end it.
    const CancelToken* cancel = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// A wait for the call's total limit, counted from now, and its turn's token.
McpWait mcp_wait(const McpClientOptions& options, const CancelToken* cancel);
// True once the wait's token is raised or its deadline has passed.
bool mcp_wait_over(const McpWait& wait);

struct McpSession {
    // Held for a whole request or listing; timed, so that a call waiting
    // for a busy server still hears its own turn.
    std::timed_mutex lock;
    // Dropping it kills the server's process group and reaps it. Set before
    // the session is shared and never replaced, like the fingerprint.
    std::unique_ptr<ChildProcess> process;
    uint64_t next_id = 1;
    // The configuration the server was started with, as compact JSON.
    std::string fingerprint;
    // Guards tools_cache alone, so a turn's tool list can be read while a
    // call holds `lock`.
    std::mutex cache_lock;
    // The server's tools, once listed.
    std::optional<std::vector<Json>> tools_cache;
    // The start wait until initialize is answered, the reply wait after it.
    std::chrono::milliseconds reply_wait{};
    // Set by a line that is not UTF-8 or is too long: nothing the server
    // says after it is read.
    bool output_ended = false;
    // Set when we kill the server's group (a call's wait ended before its
    // answer came): the session counts as exited from then on, before the
    // process is gone, so nothing is written to the dying server.
    std::atomic<bool> stopped{false};
    // The stdout line limit it was started with, for the error.
    size_t max_line_bytes = 0;
};

using SharedMcpSession = std::shared_ptr<McpSession>;

// {"args","command","env","trust"} of the configuration, compact.
std::string mcp_fingerprint(const McpServerConfig& config);

// The registered session of the server, or a new one started and
// initialised; an error text ("spawn failed:...", "initialize timed out", ...)
// when it cannot be started. A registered session is reused while another
// call holds its lock.
Result<SharedMcpSession> ensure_mcp_session(const McpServerConfig& config, const McpClientOptions& options = {},
                                            const McpWait& wait = {});
// True when the process has ended (or is ending: a zombie whose other
// threads still exit, or one we stopped) or its status cannot be queried.
bool mcp_session_exited(McpSession& session);
// The session's lock, waited for until `wait` is over: then "<method>
// cancelled" or "<method> timed out".
Result<std::unique_lock<std::timed_mutex>> lock_mcp_session(McpSession& session, std::string_view method,
                                                            const McpWait& wait);
// How far a failed request got: one written to the server may have been
// read and acted on, so it is never sent again.
enum class McpDelivery {
    NotWritten,
    Written,
};

struct McpRequestFailure {
    std::string text;
    McpDelivery delivery = McpDelivery::NotWritten;
};

// Whether a request asks the server to report progress on it
// (params._meta.progressToken, the request's id): a long tool call is kept
// alive by the progress it reports, each message restarting the reply wait.
enum class McpProgress {
    NotAsked,
    Asked,
};

// Sends one request and waits for its reply; the caller holds the session's
// lock. The reply's `result` (null when missing), or the error text and
// whether the request was written. When `wait` ends the wait ("<method>
// cancelled", or "<method> timed out" at its deadline) the server's process
// group is killed and the session marked stopped: it may still be at work
// on a request nobody waits for, and is treated like a server that stopped
// answering.
Result<Json, McpRequestFailure> mcp_request(McpSession& session, std::string_view method, Json params,
                                            const McpWait& wait = {}, McpProgress progress = McpProgress::NotAsked);
// One compact JSON line to the server's stdin; "write failed:..." on failure.
Result<void> write_mcp_line(McpSession& session, const Json& message);
// Forgets the slug's session (only while it is still `expected`, when
// given: another turn may have started a new one meanwhile); its process
// stops when the last holder lets go.
void drop_mcp_session(std::string_view slug, const McpSession* expected = nullptr);

// Appends {"entry","ts"} to <data folder>/mcp.log.jsonl, only with a
// non-empty HOME; failures are ignored.
void append_mcp_log(Json entry);

// Stops every running server session and removes this process's lines from
// mcp.pids. Failures are ignored.
void shutdown_mcp_servers();

} // namespace kelo
