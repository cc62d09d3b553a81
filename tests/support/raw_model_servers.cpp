/*
 * Runs a hand-written HTTP server on one background thread, so a reply can be endless or cut short
 * at an exact byte. The base constructor listens, points the environment at its port and only then
 * starts serve(), which accepts a connection, reads the request and hands the descriptor to the
 * answer callback. Callbacks write through send(), which watches the same wake pipe as serve(), so
 * the destructor can end a blocked reply as well as a wait for clients. The subclasses differ only
 * in the callback they pass.
 */
#include "support/raw_model_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/loopback_socket.h"

namespace kelo::testing {

namespace {

// Stops after the last header without the blank line, so an answer can still add Transfer-Encoding
// before it closes the head.
constexpr char k_stream_head[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n";

std::string sse_line(const Json& delta) {
    return "data: " + to_compact(Json{{"choices", Json::array({Json{{"delta", delta}}})}}) + "\n\n";
}

// Reads one request's head and its Content-Length body; false when the
// client went away first.
bool read_request(int fd) {
    std::string bytes;
    char chunk[1 << 16];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.append(chunk, static_cast<size_t>(count));
        // Searches everything received so far, since the blank line may be split between two
        // reads.
        head_end = bytes.find("\r\n\r\n");
    }
    size_t length = 0;
    std::string head = bytes.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    // Header names ignore case, hence the lowered copy. The name with its colon is 15 characters;
    // stoull skips the blank after it and stops at the line end. Without this header the length
    // stays 0 and no body is awaited.
    if (const size_t at = head.find("content-length:"); at != std::string::npos)
        length = std::stoull(head.substr(at + 15));
    // Part of the body may have come with the head; the 4 is the blank line's own bytes. With
    // head_end 100 and 150 bytes read, 46 are held, so a length of 60 waits for 14 more.
    size_t held = bytes.size() - head_end - 4;
    while (held < length) {
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        held += static_cast<size_t>(count);
    }
    return true;
}

} // namespace

RawModelServer::RawModelServer(std::function<void(RawModelServer&, int, size_t)> answer) : m_answer(std::move(answer)) {
    const LoopbackSocket bound = bind_loopback_socket();
    m_socket = bound.fd;
    // A failure here leaves the thread unstarted and the unopened descriptors at -1, which the
    // destructor checks for.
    if (m_socket < 0 || ::listen(m_socket, 8) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return;
    }
    m_port = bound.port;
    m_environment = std::make_unique<ProviderEnvironment>(std::map<std::string, std::string>{
        {"DEEPSEEK_API_KEY", "sk-raw-model-server"},
        {"DEEPSEEK_BASE_URL", "http://127.0.0.1:" + std::to_string(m_port) + "/v1"},
    });
    // Started last, because serve() reads the socket and the wake pipe from the other thread.
    m_thread = std::thread([this] { serve(); });
}

RawModelServer::~RawModelServer() {
    // Nobody reads this byte, so the pipe stays readable: it first stops a send() in progress,
    // then the poll in serve(). The join comes before the closes so the thread never polls a
    // closed descriptor.
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_socket, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

bool RawModelServer::send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        pollfd waits[2] = {{fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (waits[1].revents != 0) return false;
        // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE. MSG_DONTWAIT
        // brings a full buffer back as EAGAIN to the poll above, where the wake pipe is still
        // watched.
        const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) return false;
        m_bytes_taken += static_cast<size_t>(count);
        bytes.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

bool RawModelServer::send_filler(int fd, size_t count, char fill) {
    // One 1 MiB piece is reused, so even a count of SIZE_MAX costs no more memory. A count of 2.5
    // MiB goes out as 1, 1 and 0.5 MiB.
    const std::string piece(size_t{1} << 20, fill);
    while (count > 0) {
        const size_t now = std::min(count, piece.size());
        if (!send(fd, std::string_view(piece).substr(0, now))) return false;
        count -= now;
    }
    return true;
}

void RawModelServer::serve() {
    for (size_t number = 0;; ++number) {
        pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before accepting, so shutdown wins over a client that is already waiting.
        if (waits[1].revents != 0) return;
        const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (read_request(fd)) {
            // Counted before the answer, so a client that has seen any of the reply finds its
            // request included.
            ++m_requests;
            m_answer(*this, fd, number);
        }
        ::close(fd);
    }
}

LongLineModelServer::LongLineModelServer(size_t content_bytes)
    : RawModelServer([content_bytes](RawModelServer& server, int fd, size_t) {
          RawModelServer& self = server;
          if (!self.send(fd, std::string(k_stream_head) + "\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"")) return;
          if (!self.send_filler(fd, content_bytes, 'a')) return;
          (void)self.send(fd, "\"}}]}\n\ndata: [DONE]\n\n");
      }) {}

EarlyClosingModelServer::EarlyClosingModelServer(std::string first_bytes, bool chunked, size_t closes, std::string answer)
    : RawModelServer([first_bytes = std::move(first_bytes), chunked, closes, answer = std::move(answer)](
                         RawModelServer& server, int fd, size_t number) {
          RawModelServer& self = server;
          // Numbers start at 0: with `closes` 2, requests 0 and 1 are cut short and request 2 gets
          // the whole stream.
          if (number >= closes) {
              (void)self.send(fd, std::string(k_stream_head) + "\r\n" + sse_line({{"content", answer}}) + "data: [DONE]\n\n");
              return;
          }
          if (!chunked) {
              (void)self.send(fd, std::string(k_stream_head) + "\r\n" + first_bytes);
              return;
          }
          std::string head = std::string(k_stream_head) + "Transfer-Encoding: chunked\r\n\r\n";
          // A chunk of size zero would mark the proper end of the body, so empty `first_bytes`
          // sends the head alone.
          if (!first_bytes.empty()) {
              char size[32];
              // Chunk sizes are hexadecimal: 26 bytes are announced as 1a.
              std::snprintf(size, sizeof size, "%zx\r\n", first_bytes.size());
              head += size + first_bytes + "\r\n";
          }
          (void)self.send(fd, head);
      }) {}

HugeErrorModelServer::HugeErrorModelServer(size_t body_bytes)
    : RawModelServer([body_bytes](RawModelServer& server, int fd, size_t) {
          RawModelServer& self = server;
          const std::string head = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: " +
                                   std::to_string(body_bytes) + "\r\nConnection: close\r\n\r\n";
          if (self.send(fd, head)) (void)self.send_filler(fd, body_bytes, 'x');
      }) {}

} // namespace kelo::testing
