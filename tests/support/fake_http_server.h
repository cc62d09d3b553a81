// An in-process HTTP server on a loopback address (127.0.0.1 unless told) for tests: it answers from a script
// of responses queued per method and path, records what it received, and
// fails the test on a request nothing was scripted for.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kelo::testing {

struct FakeChunk {
    std::string data;
    std::chrono::milliseconds delay{0};  // waited before this chunk is sent
};

struct FakeResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent whole with a Content-Length when `chunks` is empty and
    // `silent_after_chunks` is off.
    std::string body;
    // Sent one by one with chunked transfer encoding, each after its delay.
    std::vector<FakeChunk> chunks;
    // Waited before the head is sent.
    std::chrono::milliseconds head_delay{0};
    // No head at all: the request waits until the server stops.
    bool hang = false;
    // After the head and the chunks (maybe none) the stream stays open
    // without another byte until the server stops.
    bool silent_after_chunks = false;
};

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent, with the query
    // Lower-cased names, sorted by name (httplib keeps them in a map).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point arrived_at;
    // When each scripted chunk went out.
    std::vector<std::chrono::steady_clock::time_point> chunks_sent_at;

    // The first value with this name (any case), or "".
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

class FakeHttpServer {
public:
    // Binds a free port on 127.0.0.1 and serves until destroyed.
    FakeHttpServer();
    // The same on another local address ("127.0.0.2", "::1").
    explicit FakeHttpServer(std::string address);
    // Wakes hanging and streaming responses, stops and joins the server
    // thread; then fails the test for each unexpected request not taken
    // and, unless allow_unused() was called, each scripted response left.
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" (an IPv6 address in brackets) followed by `path`.
    std::string url(std::string_view path = "") const;

    // Queues `response` for the next `times` requests to `path` (without the
    // query). `method` "*" matches any method; an exact method is tried first.
    void enqueue(std::string method, std::string path, FakeResponse response, size_t times = 1);

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests arrived; false at the limit.
    bool wait_for_requests(size_t count, std::chrono::milliseconds limit) const;
    // "POST /v1/x" for each request that found no scripted response (it got a
    // 500); taking them tells the destructor they were expected.
    std::vector<std::string> take_unexpected();
    // "POST /v1/x" for each scripted response not used yet.
    std::vector<std::string> unused() const;
    // The test means to leave scripted responses unused.
    void allow_unused();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// "data: <compact JSON>\n\n" per event, then "data: [DONE]\n\n".
std::string sse_body(const std::vector<Json>& events);
// The same events as one chunk each (the [DONE] line last), each chunk
// sent `delay` after the previous one.
std::vector<FakeChunk> sse_chunks(const std::vector<Json>& events, std::chrono::milliseconds delay = {});
// A 200 text/event-stream response streaming `sse_chunks(events, delay)`.
FakeResponse sse_response(const std::vector<Json>& events, std::chrono::milliseconds delay = {});

} // namespace kelo::testing
