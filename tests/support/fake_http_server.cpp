/*
 * Serves scripted HTTP responses from a background thread and records what was asked. Tests queue
 * responses by method and path; each arriving request is recorded, takes the front response of its
 * queue and is answered whole or chunk by chunk. The test's thread and the server's handlers share
 * one State under its mutex, with a condition variable announcing both new requests and the stop.
 * The destructor ends pending waits, joins the thread and reports mismatches between script and
 * traffic as test failures.
 */
#include "support/fake_http_server.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/text.h"

namespace kelo::testing {

using Clock = std::chrono::steady_clock;

namespace {

// httplib files the peer's and its own address among the request headers.
bool is_socket_note(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

} // namespace

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give "", which has_header tells apart.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return value;
    return "";
}

bool RecordedRequest::has_header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return true;
    return false;
}

// Held through a unique_ptr, so the references captured by the handlers and the thread stay valid
// until the destructor has joined.
struct FakeHttpServer::State {
    httplib::Server server;
    std::thread thread;
    std::string address;
    int port = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool unused_allowed = false;
    std::map<std::pair<std::string, std::string>, std::deque<FakeResponse>> script;
    std::vector<RecordedRequest> requests;
    std::vector<std::string> unexpected;

    // Waits up to `limit`; true when the server began stopping meanwhile.
    // Every wait of a response goes through here, so stop() never hangs.
    bool wait_stopping_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return stopping; });
    }

    void wait_stopping() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping; });
    }

    // The caller holds the mutex. A queue for the exact method goes before the "*" one: with one
    // GET and one "*" response for a path, the first GET takes its own and the second falls back
    // to "*".
    std::optional<FakeResponse> take_scripted(const std::string& method, const std::string& path) {
        for (const std::string& key : {method, std::string("*")}) {
            auto found = script.find({key, path});
            if (found == script.end() || found->second.empty()) continue;
            FakeResponse response = std::move(found->second.front());
            found->second.pop_front();
            return response;
        }
        return std::nullopt;
    }

    void handle(const httplib::Request& request, httplib::Response& reply) {
        size_t index = 0;
        std::optional<FakeResponse> scripted;
        {
            std::lock_guard lock(mutex);
            RecordedRequest recorded{
                .method = request.method,
                .path = request.path,
                .target = request.target,
                .headers = {},
                .body = request.body,
                .arrived_at = Clock::now(),
                .chunks_sent_at = {},
            };
            for (const auto& [name, value] : request.headers)
                if (!is_socket_note(name)) recorded.headers.emplace_back(ascii_lower(name), value);
            // An index and not a reference, because later requests can reallocate the vector.
            // Entries are never removed, so it stays right while chunks are being sent.
            index = requests.size();
            requests.push_back(std::move(recorded));
            scripted = take_scripted(request.method, request.path);
            if (!scripted) unexpected.push_back(request.method + " " + request.path);
        }
        // Wakes wait_for_requests as soon as the request is recorded, before any delay or hang of
        // its response.
        changed.notify_all();

        if (!scripted) {
            reply.status = 500;
            reply.set_content("fake server: no scripted response for " + request.method + " " + request.path,
                              "text/plain");
            return;
        }
        FakeResponse response = std::move(*scripted);
        // Holds the request open until the server stops; the 503 then only lets the handler
        // return.
        if (response.hang) {
            wait_stopping();
            reply.status = 503;
            return;
        }
        if (response.head_delay.count() > 0 && wait_stopping_for(response.head_delay)) {
            reply.status = 503;
            return;
        }

        reply.status = response.status;
        for (const auto& [name, value] : response.headers) reply.set_header(name, value);
        if (response.chunks.empty() && !response.silent_after_chunks) {
            reply.set_content(response.body, response.content_type.c_str());
            return;
        }
        // httplib calls the provider after handle() has returned, so the chunks are moved into the
        // lambda and not referenced.
        reply.set_chunked_content_provider(
            response.content_type,
            [this, index, chunks = std::move(response.chunks),
             silent = response.silent_after_chunks](size_t, httplib::DataSink& sink) {
                for (const FakeChunk& chunk : chunks) {
                    // Returning false breaks off the body without its end marker, so a stop in
                    // mid-stream looks to the client like a cut connection.
                    if (chunk.delay.count() > 0 && wait_stopping_for(chunk.delay)) return false;
                    // An empty write would end the chunked body early.
                    if (!chunk.data.empty() && !sink.write(chunk.data.data(), chunk.data.size())) return false;
                    // Taken only after the write, so a slow reader never holds up the mutex.
                    std::lock_guard lock(mutex);
                    requests[index].chunks_sent_at.push_back(Clock::now());
                }
                if (silent) {
                    wait_stopping();
                    return false;
                }
                // Writes the end of the chunked body, which lets the client see it as complete.
                sink.done();
                return true;
            });
    }
};

FakeHttpServer::FakeHttpServer() : FakeHttpServer("127.0.0.1") {}

FakeHttpServer::FakeHttpServer(std::string address) : m_state(std::make_unique<State>()) {
    State& state = *m_state;
    state.address = std::move(address);
    auto handler = [&state](const httplib::Request& request, httplib::Response& reply) {
        state.handle(request, reply);
    };
    state.server.Get(".*", handler);
    state.server.Post(".*", handler);
    state.server.Put(".*", handler);
    state.server.Patch(".*", handler);
    state.server.Delete(".*", handler);
    state.server.Options(".*", handler);

    // Binding before the thread starts makes the port known, and connections possible, by the time
    // the constructor returns.
    state.port = state.server.bind_to_any_port(state.address);
    if (state.port <= 0) {
        ADD_FAILURE() << "fake server: cannot bind " << state.address;
        return;
    }
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // stop() is a no-op until the loop runs, so a quick destructor would hang.
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (!state.server.is_running() && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!state.server.is_running()) ADD_FAILURE() << "fake server: did not start";
}

FakeHttpServer::~FakeHttpServer() {
    State& state = *m_state;
    {
        std::lock_guard lock(state.mutex);
        // Set before the server is stopped: a handler still waiting in a hang or a delay would
        // otherwise keep the join below from finishing.
        state.stopping = true;
    }
    state.changed.notify_all();
    state.server.stop();
    // Not joinable when binding failed, since no thread was started.
    if (state.thread.joinable()) state.thread.join();

    // Read without the mutex, as the joined thread leaves no handler running.
    for (const std::string& request : state.unexpected)
        ADD_FAILURE() << "fake server: no scripted response for " << request;
    if (!state.unused_allowed)
        for (const std::string& response : unused()) ADD_FAILURE() << "fake server: scripted response unused: " << response;
}

int FakeHttpServer::port() const { return m_state->port; }

std::string FakeHttpServer::url(std::string_view path) const {
    const std::string& address = m_state->address;
    const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
    return "http://" + host + ":" + std::to_string(m_state->port) + std::string(path);
}

void FakeHttpServer::enqueue(std::string method, std::string path, FakeResponse response, size_t times) {
    std::lock_guard lock(m_state->mutex);
    auto& queue = m_state->script[{std::move(method), std::move(path)}];
    // Queues for the same key are served in the order of the calls.
    for (size_t copy = 0; copy < times; ++copy) queue.push_back(response);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(m_state->mutex);
    // A copy: chunk times recorded later do not show up in it.
    return m_state->requests;
}

bool FakeHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_state->mutex);
    // Counts requests that have arrived, whether or not they have been answered.
    return m_state->changed.wait_for(lock, limit, [&] { return m_state->requests.size() >= count; });
}

std::vector<std::string> FakeHttpServer::take_unexpected() {
    std::lock_guard lock(m_state->mutex);
    // Emptying the list also keeps the destructor from reporting these requests as failures.
    return std::exchange(m_state->unexpected, {});
}

// Takes the mutex itself, so callers must not hold it. A response queued three times and served
// once is listed twice.
std::vector<std::string> FakeHttpServer::unused() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<std::string> left;
    for (const auto& [key, queue] : m_state->script)
        for (size_t copy = 0; copy < queue.size(); ++copy) left.push_back(key.first + " " + key.second);
    return left;
}

void FakeHttpServer::allow_unused() {
    std::lock_guard lock(m_state->mutex);
    m_state->unused_allowed = true;
}

std::string sse_body(const std::vector<Json>& events) {
    std::string body;
    // Joins the same chunks a streamed answer sends, so both forms carry identical bytes.
    for (const FakeChunk& chunk : sse_chunks(events)) body += chunk.data;
    return body;
}

std::vector<FakeChunk> sse_chunks(const std::vector<Json>& events, std::chrono::milliseconds delay) {
    std::vector<FakeChunk> chunks;
    for (const Json& event : events) chunks.push_back({.data = "data: " + to_compact(event) + "\n\n", .delay = delay});
    // The end marker has the delay too: two events at 50 ms take about 150 ms in all. It also
    // keeps the list from being empty, so sse_response is streamed even without events.
    chunks.push_back({.data = "data: [DONE]\n\n", .delay = delay});
    return chunks;
}

FakeResponse sse_response(const std::vector<Json>& events, std::chrono::milliseconds delay) {
    return FakeResponse{.status = 200, .content_type = "text/event-stream", .chunks = sse_chunks(events, delay)};
}

} // namespace kelo::testing
