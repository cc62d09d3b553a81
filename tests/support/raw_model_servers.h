// Model servers that misbehave below HTTP's politeness, on a raw socket on
// 127.0.0.1, for the caps on what a reply may fill and for replies cut
// short. Each answers POSTs to any path, one connection at a time, and
// points the DeepSeek variables at itself for as long as it lives (declare
// it after the TempHome).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/provider_environment.h"

namespace kelo::testing {

// What every raw server shares: the socket, the accept thread, the count.
class RawModelServer {
public:
    RawModelServer(const RawModelServer&) = delete;
    RawModelServer& operator=(const RawModelServer&) = delete;
    virtual ~RawModelServer();

    int port() const { return m_port; }
    // Requests whose head and body were read whole.
    size_t request_count() const { return m_requests.load(); }
    // Bytes of reply the client took before it closed or the reply ended.
    size_t bytes_taken() const { return m_bytes_taken.load(); }

    // Writes all of `bytes`; false once the client has gone.
    bool send(int fd, std::string_view bytes);
    // Writes `count` bytes of `fill` in large pieces; false once the client has gone.
    bool send_filler(int fd, size_t count, char fill);

protected:
    // `answer` writes one reply on the connection for request `number`
    // (from 0) through send(); the connection is closed after it.
    explicit RawModelServer(std::function<void(RawModelServer&, int fd, size_t number)> answer);

private:
    void serve();

    std::function<void(RawModelServer&, int, size_t)> m_answer;
    int m_socket = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<size_t> m_requests{0};
    std::atomic<size_t> m_bytes_taken{0};
    std::unique_ptr<ProviderEnvironment> m_environment;
    std::thread m_thread;
};

// A 200 event stream whose first line is one content delta of
// `content_bytes` letters; when the line ends, "[DONE]" follows. With
// SIZE_MAX the line never ends: the letters flow until the client leaves.
class LongLineModelServer : public RawModelServer {
public:
    explicit LongLineModelServer(size_t content_bytes);
};

// The head of a 200 event stream, then `first_bytes`, then the connection
// closes: as a plain body ending at the close, or (chunked) as a chunked
// body that never gets its last chunk. From request `closes` on, a normal
// stream answering `answer` instead.
class EarlyClosingModelServer : public RawModelServer {
public:
    EarlyClosingModelServer(std::string first_bytes, bool chunked, size_t closes, std::string answer = "");
};

// A 500 whose announced body is `body_bytes` long, every request; the body
// flows until the client leaves.
class HugeErrorModelServer : public RawModelServer {
public:
    explicit HugeErrorModelServer(size_t body_bytes);
};

} // namespace kelo::testing
