/*
 * Sends real HTTP requests with http_send, mostly over loopback, and checks the returned Result,
 * the pieces given to the body callback and the requests the server recorded. Most tests script a
 * FakeHttpServer by method and path first, because an unscripted request or an unused response
 * fails the test. Table tests mostly build a new server for each case, so that scripts and records
 * do not mix. Timed tests pair a close lower bound with a generous upper one and rely on the
 * failure's kind to tell which limit ended the exchange. The tests near the end check the fake
 * server itself and the status texts.
 */
#include "platform/http_client.h"

#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_http_server.h"
#include "support/refusing_port.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeChunk;
using testing::FakeHttpServer;
using testing::FakeResponse;

long long milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The switch has no default, so a compiler can warn when a new kind is not listed. The final
// return covers a value outside the enum.
const char* kind_name(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::ConnectTimeout: return "connect_timeout";
    case HttpFailureKind::TotalTimeout: return "total_timeout";
    case HttpFailureKind::HeadTimeout: return "head_timeout";
    case HttpFailureKind::IdleTimeout: return "idle_timeout";
    case HttpFailureKind::Cancelled: return "cancelled";
    case HttpFailureKind::Stopped: return "stopped";
    case HttpFailureKind::Network: return "network";
    }
    return "?";
}

// "ok" or the failure's kind, so a wrong outcome shows what happened instead.
std::string outcome(const Result<HttpResponse, HttpFailure>& result) {
    // A head timeout, for example, reads "head_timeout (...)" with the failure's text in the
    // brackets. The kind comes first so that a test can compare just the start of the string.
    if (result.ok()) return "ok";
    return std::string(kind_name(result.error().kind)) + " (" + result.error().text + ")";
}

std::string expected_outcome(std::optional<HttpFailureKind> kind) { return kind ? kind_name(*kind) : "ok"; }

bool outcome_matches(const Result<HttpResponse, HttpFailure>& result, std::optional<HttpFailureKind> kind) {
    // This groups as kind ? (!ok && same kind) : ok. With a kind expected, a success is a
    // mismatch, and error() is read only once ok() is known to be false.
    return kind ? !result.ok() && result.error().kind == *kind : result.ok();
}

// A loopback listener that never accepts, its queue filled by connections of
// its own: the kernel drops further SYNs, so a connect to it hangs.
class FullBacklogListener {
public:
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads it
    // back into the same address, which the fillers then connect to. A constructor cannot use
    // ASSERT, so a failed setup is recorded with ADD_FAILURE and leaves the port at 0 and no
    // fillers.
    FullBacklogListener() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: the port is known only after bind, and the || chain stops at the
        // first call that fails.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot set up the listener";
            return;
        }
        m_port = ntohs(address.sin_port);
        // A backlog of 0 can still let a connection into the queue, so several fillers are used
        // rather than one.
        for (int filler = 0; filler < 4; ++filler) {
            // Non-blocking, because a blocking connect would itself hang here once the queue is
            // full. The result is ignored for the same reason: a connect still in progress is as
            // good as a finished one.
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(socket);
        }
    }
    ~FullBacklogListener() {
        // The fillers are closed only here, so they hold their places in the queue for as long as
        // the listener lives.
        for (int socket : m_fillers) ::close(socket);
        ::close(m_listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

// A loopback port nobody listens on.
int closed_port() {
    // The socket is bound to get a free port number but never listens, and it is closed before the
    // return, so a connect to that port is refused at once instead of hanging.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

TEST(HttpClient, StreamedChunksReachTheCallbackAsTheyArrive) {
    FakeHttpServer server;
    // The second chunk waits a full second, which gives the first piece that long to reach the
    // callback even on a loaded machine.
    server.enqueue("POST", "/v1/chat/completions",
                   {.status = 200,
                    .content_type = "text/event-stream",
                    .chunks = {{.data = "data: one\n\n"}, {.data = "data: two\n\n", .delay = 1000ms},
                               {.data = "data: three\n\n", .delay = 300ms}}});
    std::string streamed;
    std::optional<Clock::time_point> first_piece_at;
    const auto result = http_send({.method = "POST",
                                   .url = server.url("/v1/chat/completions"),
                                   .body = "{}",
                                   .on_body = [&](std::string_view piece) {
                                       // Only the first call sets the time; later pieces must not
                                       // move it, since it is compared with the sending of the
                                       // second chunk.
                                       if (!first_piece_at) first_piece_at = Clock::now();
                                       streamed += piece;
                                       return true;
                                   }});
    ASSERT_TRUE(result.ok()) << outcome(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->header("content-type"), "text/event-stream");
    EXPECT_EQ(streamed, "data: one\n\ndata: two\n\ndata: three\n\n");
    // What the callback received is not kept a second time in the response.
    EXPECT_EQ(result->body, "");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // An ASSERT, because the comparison below indexes the second entry.
    ASSERT_EQ(requests[0].chunks_sent_at.size(), 3u);
    ASSERT_TRUE(first_piece_at);
    // The first piece was handed on before the second was even sent.
    EXPECT_LT(*first_piece_at, requests[0].chunks_sent_at[1]);
}

// One exchange and the limits it runs under. A timeout left at 0 sets no limit, which is how a
// case tests one limit alone.
struct LimitCase {
    const char* desc;
    FakeResponse response;
    std::chrono::milliseconds head_timeout{0};
    std::chrono::milliseconds idle_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    std::optional<HttpFailureKind> expected;  // none: the exchange succeeds
    // The status the failure carries: 0 as long as no head has arrived, otherwise the head's
    // status, such as 200 when a stream falls silent after its first chunk.
    long failure_status = 0;
    // Set a little below the expected duration to allow for timer rounding, for example 280 for a
    // limit of 300 ms.
    long long min_ms = 0;
    // Generous: the outcome's kind tells which limit ended it, and nothing
    // else would end these exchanges this early.
    long long max_ms = 10000;
};

std::vector<FakeChunk> steady_chunks(int count, std::chrono::milliseconds gap) {
    std::vector<FakeChunk> chunks;
    // The gap comes before every chunk, the first included, so 3 chunks with a gap of 1000 ms take
    // about 3000 ms.
    for (int index = 0; index < count; ++index) chunks.push_back({.data = "piece\n", .delay = gap});
    return chunks;
}

TEST(HttpClient, HeadIdleAndTotalLimitsEndTheExchangeAtTheirMoment) {
    // Each case is sized so that only one limit can act. Six gaps of 120 ms make 720 ms, over
    // twice the idle limit of 350 ms, yet no single gap reaches it, so the exchange succeeds.
    // Twenty gaps of 100 ms would take 2000 ms, so the total limit of 350 ms cuts them short,
    // while the idle limit of 1000 ms never comes due.
    const LimitCase cases[] = {
        {.desc = "the server never sends a head",
         .response = {.hang = true},
         .head_timeout = 300ms,
         .expected = HttpFailureKind::HeadTimeout,
         .min_ms = 280},
        {.desc = "the head comes later than the head limit",
         .response = {.body = "late", .head_delay = 700ms},
         .head_timeout = 300ms,
         .expected = HttpFailureKind::HeadTimeout,
         .min_ms = 280},
        // A head limit with room for a loaded machine, and a body three times longer.
        {.desc = "the head limit ends with the head, a slow body is fine",
         .response = {.chunks = steady_chunks(3, 1000ms)},
         .head_timeout = 1500ms,
         .min_ms = 2800},
        {.desc = "one chunk, then silence",
         .response = {.chunks = {{.data = "data: a\n\n"}}, .silent_after_chunks = true},
         .idle_timeout = 300ms,
         .expected = HttpFailureKind::IdleTimeout,
         .failure_status = 200,
         .min_ms = 280},
        {.desc = "a head, then silence before any body byte",
         .response = {.status = 503, .silent_after_chunks = true},
         .idle_timeout = 300ms,
         .expected = HttpFailureKind::IdleTimeout,
         .failure_status = 503,
         .min_ms = 280},
        {.desc = "the idle limit counts from the last byte, not from the start",
         .response = {.chunks = steady_chunks(6, 120ms)},
         .idle_timeout = 350ms,
         .min_ms = 700},
        {.desc = "the idle limit does not run while the head is awaited",
         .response = {.body = "late", .head_delay = 500ms},
         .idle_timeout = 200ms,
         .min_ms = 480},
        {.desc = "the total limit ends a stream still sending",
         .response = {.chunks = steady_chunks(20, 100ms)},
         .idle_timeout = 1000ms,
         .total_timeout = 350ms,
         .expected = HttpFailureKind::TotalTimeout,
         .failure_status = 200,
         .min_ms = 330},
        {.desc = "the total limit also covers the wait for the head",
         .response = {.hang = true},
         .total_timeout = 300ms,
         .expected = HttpFailureKind::TotalTimeout,
         .min_ms = 280},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        server.enqueue("GET", "/stream", c.response);
        std::string streamed;
        const auto started = Clock::now();
        const auto result = http_send({.url = server.url("/stream"),
                                       .total_timeout = c.total_timeout,
                                       .head_timeout = c.head_timeout,
                                       .idle_timeout = c.idle_timeout,
                                       .on_body = [&](std::string_view piece) {
                                           streamed += piece;
                                           return true;
                                       }});
        // Measured before the checks, so that only the exchange itself is timed.
        const long long took = milliseconds_between(started, Clock::now());
        // On a mismatch the whole test ends here, since the status and time checks below mean
        // nothing for a wrong outcome.
        ASSERT_TRUE(outcome_matches(result, c.expected))
            << "got " << outcome(result) << ", want " << expected_outcome(c.expected);
        if (!result.ok()) {
            EXPECT_EQ(result.error().status, c.failure_status);
        }
        EXPECT_GE(took, c.min_ms);
        EXPECT_LE(took, c.max_ms);
    }
}

TEST(HttpClient, AnInterimContinueDoesNotCountAsTheHead) {
    FakeHttpServer server;
    server.enqueue("POST", "/slow", {.hang = true});
    // The Expect header asks for an interim 100 reply before the real response, which never comes.
    // If the interim reply counted as the head, the head limit would be over and the exchange
    // would run on to the total limit, giving TotalTimeout after 2000 ms instead of HeadTimeout
    // after 300.
    const auto result = http_send({.method = "POST",
                                   .url = server.url("/slow"),
                                   .headers = {{"Expect", "100-continue"}},
                                   .body = "{}",
                                   .total_timeout = 2000ms,
                                   .head_timeout = 300ms});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpFailureKind::HeadTimeout) << result.error().text;
}

// limit_ms repeats the smaller of the limits in force, the one that has to end the attempt. A
// total_timeout of 0 means there is no total limit.
struct ConnectCase {
    const char* desc;
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds total_timeout;
    HttpFailureKind expected;
    long long limit_ms;
};

TEST(HttpClient, APeerThatNeverAcceptsHitsTheSmallerOfConnectAndTotalLimit) {
    const ConnectCase cases[] = {
        {"connect limit alone", 300ms, 0ms, HttpFailureKind::ConnectTimeout, 300},
        {"connect limit shorter than total limit", 300ms, 5000ms, HttpFailureKind::ConnectTimeout, 300},
        {"total limit shorter than connect limit", 3000ms, 300ms, HttpFailureKind::TotalTimeout, 300},
    };
    // One listener serves all cases: it never accepts, so its queue stays full from one to the
    // next.
    FullBacklogListener listener;
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.desc);
        const auto started = Clock::now();
        const auto result = http_send(
            {.url = listener.url(), .connect_timeout = c.connect_timeout, .total_timeout = c.total_timeout});
        const long long took = milliseconds_between(started, Clock::now());
        ASSERT_FALSE(result.ok());
        // One side is made a std::string so that the names are compared as text; two const char
        // pointers would be compared by address.
        EXPECT_EQ(kind_name(result.error().kind), std::string(kind_name(c.expected))) << result.error().text;
        EXPECT_EQ(result.error().status, 0);
        // With a limit of 300 ms the allowed range is 280 to 2800 ms. The upper end still lies
        // below the longer limits of 3000 and 5000 ms, so waiting for the wrong one fails the
        // check.
        EXPECT_GE(took, c.limit_ms - 20);
        // Below the other limit of each case; the kind tells which one ended it.
        EXPECT_LE(took, c.limit_ms + 2500);
    }
}

TEST(HttpClient, RefusedConnectionIsANetworkFailureWithLibcurlsText) {
    const auto result = http_send({.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpFailureKind::Network);
    // Only a part of the message is looked for, so that details around it may differ.
    EXPECT_NE(result.error().text.find("Couldn't connect to server"), std::string::npos) << result.error().text;
}

TEST(HttpClient, HttpsChecksTheServerCertificate) {
    // A committed self-signed certificate for 127.0.0.1: valid, but trusted by no CA.
    const std::string data = KELO_SOURCE_DIR "/tests/support/data/";
    const std::string cert = data + "tls-localhost.crt";
    const std::string key = data + "tls-localhost.key";
    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/", [](const httplib::Request&, httplib::Response& reply) { reply.set_content("secret", "text/plain"); });
    // The port is bound before the thread starts, so its number is known and the thread only has
    // to serve it.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    // The certificate is checked during the TLS handshake, before any HTTP is sent, so a refusal
    // there also keeps the bearer token from going out.
    const auto result = http_send({.url = "https://127.0.0.1:" + std::to_string(port) + "/", .bearer_token = "sk-1"});
    // Stopping lets listen_after_bind return, without which the join would wait forever. Both come
    // before the ASSERT, because leaving the test with a joinable thread would end the whole
    // program.
    server.stop();
    serving.join();
    ASSERT_FALSE(result.ok()) << "a self-signed certificate was trusted";
    EXPECT_EQ(result.error().kind, HttpFailureKind::Network);
    EXPECT_NE(result.error().text.find("certificate"), std::string::npos) << result.error().text;
}

// failure_status tells how far the exchange had come when it was cancelled: 0 while the head was
// awaited, 200 once it had arrived.
struct CancelCase {
    const char* desc;
    FakeResponse response;
    bool by_deadline;  // else another thread raises the token
    long failure_status;
};

TEST(HttpClient, ARaisedCancelTokenEndsASilentWaitPromptly) {
    const CancelCase cases[] = {
        {"cancelled while the head is awaited", {.hang = true}, false, 0},
        {"cancelled while the body is silent",
         {.chunks = {{.data = "data: a\n\n"}}, .silent_after_chunks = true},
         false,
         200},
        {"the token's deadline passes while the head is awaited", {.hang = true}, true, 0},
    };
    {
        // The first request loads libcurl: on a loaded machine that alone
        // can outlast the deadline below.
        FakeHttpServer warm_up;
        warm_up.enqueue("GET", "/warm", {.body = "ok"});
        ASSERT_TRUE(http_send({.url = warm_up.url("/warm")}).ok());
    }
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        server.enqueue("GET", "/wait", c.response);
        CancelToken token;
        // The start plus 500 ms is both the deadline given to the token and the first value of
        // raised_at; a cancelling thread overwrites the latter with the real moment. The value is
        // kept as a plain tick count in an atomic because two threads use it.
        const auto started = Clock::now();
        // When the token is raised (or its deadline is due).
        std::atomic<Clock::rep> raised_at{(started + 500ms).time_since_epoch().count()};
        std::thread canceller;
        if (c.by_deadline) {
            token.set_deadline(started + 500ms);
        } else {
            // Raised only once the request has arrived, so the wait it ends
            // is the one under test.
            canceller = std::thread([&] {
                // A failed ASSERT leaves only this lambda. The token then stays unraised, and the
                // total limit of 15 s ends the request instead.
                ASSERT_TRUE(server.wait_for_requests(1, 10000ms));
                // Gives the client time to receive the head and the first chunk, so that the
                // silent body case is cancelled in its body and reports 200.
                std::this_thread::sleep_for(250ms);
                // Stored before the token is raised. The other way round, the request could end
                // before the recorded moment and look as if it had been cancelled too early.
                raised_at = Clock::now().time_since_epoch().count();
                token.cancel();
            });
        }
        // The total limit only keeps a broken cancel from hanging the test.
        const auto result = http_send({.url = server.url("/wait"),
                                       .total_timeout = 15000ms,
                                       .on_body = [](std::string_view) { return true; },
                                       .cancel = &token});
        const auto ended = Clock::now();
        // Joined before the first ASSERT, since the thread uses the server, the token and
        // raised_at, which all go away when the test is left. In the deadline case no thread was
        // started and there is nothing to join.
        if (canceller.joinable()) canceller.join();
        const Clock::time_point raised{Clock::duration{raised_at.load()}};
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, HttpFailureKind::Cancelled) << result.error().text;
        EXPECT_EQ(result.error().status, c.failure_status);
        EXPECT_GE(ended, raised - 10ms);
        // Well short of the total limit, with room for a loaded machine.
        EXPECT_LE(milliseconds_between(raised, ended), 10000);
    }
}

TEST(HttpClient, AnAlreadyCancelledTokenSendsNothing) {
    FakeHttpServer server;
    CancelToken token;
    // Raised before the request is made. No response is scripted either, so a request that got
    // through would also count as unexpected.
    token.cancel();
    const auto result = http_send({.url = server.url("/never"), .cancel = &token});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpFailureKind::Cancelled);
    // Waits a short while rather than looking once, so that a request arriving late is noticed
    // too.
    EXPECT_FALSE(server.wait_for_requests(1, 100ms));
}

TEST(HttpClient, ABodyCallbackReturningFalseStopsTheTransferAtOnce) {
    FakeHttpServer server;
    // The delays of 20 s make the two endings easy to tell apart: a transfer that went on after
    // the refusal would overrun the 10 s allowed below.
    server.enqueue("GET", "/stream",
                   {.chunks = {{.data = "first"}, {.data = "second", .delay = 20s}, {.data = "third", .delay = 20s}}});
    int calls = 0;
    std::string seen;
    const auto started = Clock::now();
    const auto result = http_send({.url = server.url("/stream"), .on_body = [&](std::string_view piece) {
                                       ++calls;
                                       seen += piece;
                                       return false;
                                   }});
    ASSERT_FALSE(result.ok());
    // Stopped sets the callback's own refusal apart from Cancelled, which stands for a raised
    // token. The status is still reported, as the head had arrived by then.
    EXPECT_EQ(result.error().kind, HttpFailureKind::Stopped) << result.error().text;
    EXPECT_EQ(result.error().status, 200);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "first");
    // Well before the next chunk would come, with room for a loaded machine.
    EXPECT_LT(milliseconds_between(started, Clock::now()), 10000);
}

// In each case exactly one of body and streamed is filled, so a body that went the wrong way, or
// both ways, fails the comparison.
struct StatusBodyCase {
    const char* desc;
    FakeResponse response;
    bool streaming;
    long status;
    const char* status_text;
    const char* body;      // what HttpResponse::body holds
    const char* streamed;  // what the callback received
};

TEST(HttpClient, ErrorStatusesAreResponsesWithTheirBodyKept) {
    // A callback receives the body of the 200 response only. The 503 and 429 bodies are collected
    // although a callback is set, so a caller that streams can still read the server's error
    // message and does not mistake it for stream data.
    const StatusBodyCase cases[] = {
        {"503 while streaming: the body is kept, not streamed",
         {.status = 503, .content_type = "text/plain", .body = "upstream down"},
         true, 503, "503 Service Unavailable", "upstream down", ""},
        {"401 collected",
         {.status = 401, .body = R"({"error":{"message":"bad key"}})"},
         false, 401, "401 Unauthorized", R"({"error":{"message":"bad key"}})", ""},
        {"429 with a chunked body while streaming",
         {.status = 429, .chunks = {{.data = "slow "}, {.data = "down", .delay = 50ms}}},
         true, 429, "429 Too Many Requests", "slow down", ""},
        {"599 has no reason phrase",
         {.status = 599, .body = "odd"},
         false, 599, "599 <unknown status code>", "odd", ""},
        {"200 streamed goes to the callback only",
         {.status = 200, .chunks = {{.data = "data: x\n\n"}}},
         true, 200, "200 OK", "", "data: x\n\n"},
        {"200 collected",
         {.status = 200, .body = R"({"choices":[]})"},
         false, 200, "200 OK", R"({"choices":[]})", ""},
    };
    for (const StatusBodyCase& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        server.enqueue("POST", "/chat", c.response);
        std::string streamed;
        HttpRequest request{.method = "POST", .url = server.url("/chat"), .body = "{}"};
        // Left unset otherwise, and an empty on_body is what makes the client collect the body.
        if (c.streaming)
            request.on_body = [&](std::string_view piece) {
                streamed += piece;
                return true;
            };
        const auto result = http_send(request);
        ASSERT_TRUE(result.ok()) << outcome(result);
        EXPECT_EQ(result->status, c.status);
        // Success means 200 to 299; an error status is still an ok Result, so callers have to
        // check both.
        EXPECT_EQ(result->is_success(), c.status >= 200 && c.status < 300);
        EXPECT_EQ(http_status_text(result->status), c.status_text);
        EXPECT_EQ(result->body, c.body);
        EXPECT_EQ(streamed, c.streamed);
    }
}

TEST(HttpClient, ACollectedBodyStopsAtItsLimit) {
    // 1 MiB, far beyond the limit of 10 bytes, so most of the body is still to come when the limit
    // is reached.
    const std::string big(1 << 20, 'x');
    struct Case {
        const char* desc;
        FakeResponse response;
        std::string body;
        bool cut;
    } cases[] = {
        {"a body as long as the limit is whole", {.status = 500, .content_type = "text/plain", .body = "0123456789"},
         "0123456789", false},
        {"a longer body keeps its start", {.status = 500, .content_type = "text/plain", .body = big}, big.substr(0, 10),
         true},
        {"chunked, the limit inside a later chunk",
         {.status = 502, .chunks = {{.data = "abcdef"}, {.data = "ghijkl", .delay = 20ms}, {.data = big}}}, "abcdefghij",
         true},
    };
    // Reaching the limit is not a failure: the result stays ok, keeps its status and sets
    // body_cut. In the chunked case 6 bytes of "abcdef" and the first 4 of "ghijkl" make up the
    // 10. A body of exactly 10 bytes lost nothing, so it is not marked as cut.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        server.enqueue("POST", "/chat", c.response);
        HttpRequest request{.method = "POST", .url = server.url("/chat"), .body = "{}", .max_body_bytes = 10};
        const auto result = http_send(request);
        ASSERT_TRUE(result.ok()) << outcome(result);
        EXPECT_EQ(result->status, c.response.status);
        EXPECT_EQ(result->body, c.body);
        EXPECT_EQ(result->body_cut, c.cut);
    }
}

TEST(HttpClient, BearerHeadersAndJsonBodyReachTheServerByteForByte) {
    FakeHttpServer server;
    server.enqueue("POST", "/v1/chat/completions",
                   {.headers = {{"X-Request-Id", "req-7"}, {"X-Multi", "a"}}, .body = R"({"ok":true})"});
    // Over 1 MiB, where libcurl would otherwise wait for "100 Continue".
    std::string body = R"({"messages":[{"content":"你好,世界 ✓ \"quoted\" \\ back","role":"user"}],"pad":")";
    // The padding alone is 1,100,000 bytes, more than the 1,048,576 of 1 MiB, so the size does not
    // depend on the text before it.
    body += std::string(1100000, 'x') + "\"}";
    // The response was scripted for the path alone, yet it answers a URL with a query: the fake
    // server leaves the query out when matching but records it in the target.
    const auto result = http_send({.method = "POST",
                                   .url = server.url("/v1/chat/completions?api-version=2"),
                                   .headers = {{"X-Trace", "t-1"}, {"Accept", "text/event-stream"}},
                                   .bearer_token = "sk-test-0123",
                                   .body = body});
    ASSERT_TRUE(result.ok()) << outcome(result);
    EXPECT_EQ(result->body, R"({"ok":true})");
    EXPECT_EQ(result->header("x-request-id"), "req-7");
    EXPECT_EQ(result->header("X-Request-Id"), "req-7");
    bool lower_cased = false;
    // Goes through the stored list itself, because header() ignores case and so cannot show that
    // names are kept in lower case.
    for (const auto& [name, value] : result->headers) lower_cased = lower_cased || (name == "x-multi" && value == "a");
    EXPECT_TRUE(lower_cased);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& received = requests[0];
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/v1/chat/completions?api-version=2");
    EXPECT_EQ(received.header("authorization"), "Bearer sk-test-0123");
    // No content type was given in the request: a body is sent as JSON unless the caller says
    // otherwise.
    EXPECT_EQ(received.header("content-type"), "application/json");
    EXPECT_EQ(received.header("x-trace"), "t-1");
    EXPECT_EQ(received.header("accept"), "text/event-stream");
    // The header must be absent altogether, since sending it would make the client pause for the
    // server's go-ahead before the body.
    EXPECT_FALSE(received.has_header("expect"));
    // The body holds non-ASCII text, escaped quotes and a backslash, so any re-encoding on the way
    // would show here.
    EXPECT_EQ(received.body, body);
}

struct MethodCase {
    const char* desc;
    const char* method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* content_type;  // as received; "" for none
};

TEST(HttpClient, MethodsBodiesAndContentTypesAreSentAsGiven) {
    // The table fixes the rule for the content type: a POST gets application/json even with an
    // empty body, GET and DELETE without a body get none, and a type set by the caller replaces
    // the default.
    const MethodCase cases[] = {
        {"GET without a body", "GET", "", {}, ""},
        {"POST with an empty body", "POST", "", {}, "application/json"},
        {"PUT with a body", "PUT", R"({"a":1})", {}, "application/json"},
        {"PATCH with its own content type", "PATCH", "a=1", {{"Content-Type", "text/plain"}}, "text/plain"},
        {"DELETE without a body", "DELETE", "", {}, ""},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        server.enqueue(c.method, "/item", {.body = "done"});
        const auto result =
            http_send({.method = c.method, .url = server.url("/item"), .headers = c.headers, .body = c.body});
        ASSERT_TRUE(result.ok()) << outcome(result);
        EXPECT_EQ(result->body, "done");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].header("content-type"), c.content_type);
        // With no bearer token the header is left out, not sent empty.
        EXPECT_FALSE(requests[0].has_header("authorization"));
    }
}

struct RefusedCase {
    const char* desc;
    HttpRequest request;
};

TEST(HttpClient, RequestsThatCouldSmuggleHeadersOrLeaveHttpAreRefused) {
    FakeHttpServer server;
    // A line break would end the header line and turn the rest into a header of its own, here
    // X-Injected, and a colon would move the border between name and value. The FTP URL names the
    // fake server's port, so an attempt to connect would go to that server.
    const RefusedCase cases[] = {
        {"line break in the bearer token", {.url = server.url("/x"), .bearer_token = "sk-1\r\nX-Injected: 1"}},
        {"line break in a header value", {.url = server.url("/x"), .headers = {{"X-Note", "a\nX-Injected: 1"}}}},
        {"colon in a header name", {.url = server.url("/x"), .headers = {{"X-Note: a", "v"}}}},
        {"a file URL", {.url = "file:///etc/hostname"}},
        {"an FTP URL", {.url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"}},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.desc);
        const auto result = http_send(c.request);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, HttpFailureKind::Network);
    }
    // Checked once after all cases, as they share the server: the refusal has to come before
    // anything is sent, not from the reply.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RedirectsAreFollowedOnlyWhenAsked) {
    struct Case {
        const char* desc;
        bool follow;
        long status;
        const char* body;
    } cases[] = {
        {"not followed by default", false, 302, "moved"},
        {"followed when asked", true, 200, "target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        server.enqueue("GET", "/old", {.status = 302, .headers = {{"Location", "/new"}}, .body = "moved"});
        // Scripted only when it will be asked for, because a response left unused fails the test.
        // Without it, a redirect followed by mistake would be an unscripted request and fail as
        // well.
        if (c.follow) server.enqueue("GET", "/new", {.headers = {{"X-Final", "yes"}}, .body = "target"});
        const auto result = http_send({.url = server.url("/old"), .follow_redirects = c.follow});
        ASSERT_TRUE(result.ok()) << outcome(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.body);
        // Only the final response's headers are kept.
        EXPECT_EQ(result->header("location").empty(), c.follow);
        EXPECT_EQ(result->header("x-final") == "yes", c.follow);
    }
}

// libcurl sends even 127.0.0.1 to the proxy the environment names unless
// no_proxy says otherwise: local peers stay reachable behind any proxy.
TEST(HttpClient, LoopbackNeverGoesThroughAProxyOtherHostsStillDo) {
    // This proxy refuses connections, so a loopback request sent to it by mistake ends as a
    // network failure instead of passing unnoticed.
    testing::RefusingPort dead_proxy;
    testing::ScopedEnv http_proxy("http_proxy", dead_proxy.url());
    testing::ScopedEnv all_proxy("ALL_PROXY", dead_proxy.url());
    // Both spellings are cleared, so that an exception set on the machine running the test cannot
    // be what keeps the requests off the proxy.
    testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
    testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    FakeHttpServer server;
    // To be served twice, once for each host name in the loop below.
    server.enqueue("GET", "/status", {.body = "up"}, 2);
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        const auto result = http_send({.url = "http://" + host + ":" + std::to_string(server.port()) + "/status"});
        ASSERT_EQ(outcome(result), "ok");
        EXPECT_EQ(result->body, "up");
    }
    // The rest of 127.0.0.0/8 and the IPv6 loopback alike.
    for (const std::string address : {"127.0.0.2", "::1"}) {
        SCOPED_TRACE(address);
        // A separate server for each address, since the first one is reached by the names above
        // and not by these.
        FakeHttpServer other(address);
        other.enqueue("GET", "/status", {.body = "up"});
        const auto result = http_send({.url = other.url("/status")});
        ASSERT_EQ(outcome(result), "ok");
        EXPECT_EQ(result->body, "up");
    }

    // Another host goes to the proxy, here the fake server, and is never
    // looked up itself.
    FakeHttpServer proxy;
    // Replaces the refusing proxy for plain http, so the last request has somewhere to go.
    testing::ScopedEnv live_proxy("http_proxy", proxy.url());
    // A client sends a proxy the full URL in the request line, so that is what the script has to
    // match. Names under .invalid never resolve, so an answer can only have come through the
    // proxy.
    proxy.enqueue("GET", "http://kelo-peer.invalid/page", {.body = "via proxy"});
    const auto proxied = http_send({.url = "http://kelo-peer.invalid/page"});
    ASSERT_EQ(outcome(proxied), "ok");
    EXPECT_EQ(proxied->body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].header("host"), "kelo-peer.invalid");
}

TEST(HttpClient, TheUsersNoProxyListIsKeptBeforeTheLoopbackNames) {
    struct Case {
        const char* desc;
        std::optional<std::string> user;
        std::string hosts;
    } cases[] = {
        {"none", std::nullopt, "localhost,127.0.0.0/8,::1"},
        {"empty", "", "localhost,127.0.0.0/8,::1"},
        {"a list", "corp.example,10.0.0.0/8", "corp.example,10.0.0.0/8,localhost,127.0.0.0/8,::1"},
        {"every host", " * ", "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(no_proxy_hosts(c.user), c.hosts);
    }
}

TEST(FakeHttpServer, ExactMethodIsServedBeforeAnyMethodAndEachResponseOnce) {
    FakeHttpServer server;
    // The entry for any method is queued first and twice, so the first POST shows that an exact
    // method wins over queue order. The second POST finds the exact one used up and falls back,
    // and the GET takes the last, which leaves nothing unused.
    server.enqueue("*", "/v", {.body = "any"}, 2);
    server.enqueue("POST", "/v", {.body = "post"});
    const char* methods[] = {"POST", "POST", "GET"};
    const char* bodies[] = {"post", "any", "any"};
    for (int index = 0; index < 3; ++index) {
        const auto result = http_send({.method = methods[index], .url = server.url("/v")});
        ASSERT_TRUE(result.ok()) << outcome(result);
        EXPECT_EQ(result->body, bodies[index]) << index;
    }
    EXPECT_TRUE(server.unused().empty());
}

TEST(FakeHttpServer, AnUnscriptedRequestGets500AndFailsTheTest) {
    // The macro passes only if the block records exactly one non-fatal failure holding this text.
    // The server lives inside the block so that its whole life, destructor included, falls under
    // that check; the status check within has to succeed, or it would count as a second failure.
    EXPECT_NONFATAL_FAILURE(
        {
            FakeHttpServer server;
            const auto result = http_send({.url = server.url("/surprise")});
            EXPECT_EQ(result.ok() ? result->status : 0, 500);
        },
        "no scripted response for GET /surprise");
    FakeHttpServer server;
    (void)http_send({.method = "DELETE", .url = server.url("/gone")});
    // Taking the list also takes responsibility for it: this request does not fail the test the
    // way the one above does.
    EXPECT_EQ(server.take_unexpected(), std::vector<std::string>{"DELETE /gone"});
}

TEST(FakeHttpServer, AScriptedResponseLeftUnusedFailsTheTest) {
    // Two responses are queued and one is used, so one is left when the server goes away at the
    // end of the block, where the macro still catches the failure.
    EXPECT_NONFATAL_FAILURE(
        {
            FakeHttpServer server;
            server.enqueue("POST", "/retry", {.status = 500}, 2);
            (void)http_send({.method = "POST", .url = server.url("/retry")});
        },
        "scripted response unused: POST /retry");
}

TEST(FakeHttpServer, SseHelpersFrameEachEventAndEndWithDone) {
    const std::vector<Json> events = {Json{{"choices", Json::array({Json{{"delta", Json{{"content", "你好"}}}}})}},
                                      Json{{"id", 2}}};
    // Each event is one "data: " line of compact JSON followed by a blank line, with non-ASCII
    // text left as it is, and the closing [DONE] has the same frame.
    EXPECT_EQ(testing::sse_body(events),
              "data: {\"choices\":[{\"delta\":{\"content\":\"你好\"}}]}\n\ndata: {\"id\":2}\n\ndata: [DONE]\n\n");
    FakeHttpServer server;
    server.enqueue("POST", "/sse", testing::sse_response(events, 20ms));
    std::string streamed;
    const auto result = http_send({.method = "POST", .url = server.url("/sse"), .on_body = [&](std::string_view piece) {
                                       streamed += piece;
                                       return true;
                                   }});
    ASSERT_TRUE(result.ok()) << outcome(result);
    EXPECT_EQ(result->header("content-type"), "text/event-stream");
    // The pieces may be split in any way, so only their sum is compared with the body.
    EXPECT_EQ(streamed, testing::sse_body(events));
    // Hanging and silent responses must not keep the destructor waiting.
    server.enqueue("GET", "/hang", {.hang = true});
    // Without chunks this sends a head and then nothing, so the idle limit ends it, while the
    // hanging response above sends no head and runs into the head limit.
    server.enqueue("GET", "/silent", {.silent_after_chunks = true});
    const auto hung = http_send({.url = server.url("/hang"), .head_timeout = 100ms});
    const auto silent = http_send({.url = server.url("/silent"), .idle_timeout = 100ms});
    // Both names are 12 characters long, so the cut drops the message in brackets, whose wording
    // does not matter here.
    EXPECT_EQ(outcome(hung).substr(0, 12), "head_timeout");
    EXPECT_EQ(outcome(silent).substr(0, 12), "idle_timeout");
}

TEST(HttpStatusText, CodeAndReasonPhrase) {
    // Phrases are compared exactly, so 203 stands without a hyphen and 207 with one. Codes without
    // a phrase of their own, such as 306 between known neighbours or 999 outside the usual range,
    // still give the number and a fixed placeholder, so the text is never empty.
    struct Case {
        long status;
        const char* text;
    } cases[] = {
        {100, "100 Continue"},
        {200, "200 OK"},
        {203, "203 Non Authoritative Information"},
        {207, "207 Multi-Status"},
        {226, "226 IM Used"},
        {301, "301 Moved Permanently"},
        {308, "308 Permanent Redirect"},
        {400, "400 Bad Request"},
        {401, "401 Unauthorized"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {413, "413 Payload Too Large"},
        {414, "414 URI Too Long"},
        {418, "418 I'm a teapot"},
        {421, "421 Misdirected Request"},
        {422, "422 Unprocessable Entity"},
        {429, "429 Too Many Requests"},
        {431, "431 Request Header Fields Too Large"},
        {451, "451 Unavailable For Legal Reasons"},
        {500, "500 Internal Server Error"},
        {502, "502 Bad Gateway"},
        {503, "503 Service Unavailable"},
        {504, "504 Gateway Timeout"},
        {505, "505 HTTP Version Not Supported"},
        {511, "511 Network Authentication Required"},
        {306, "306 <unknown status code>"},
        {419, "419 <unknown status code>"},
        {509, "509 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    // The code is added to the message so that a failure names its case without a trace for every
    // row.
    for (const Case& c : cases) EXPECT_EQ(http_status_text(c.status), c.text) << c.status;
}

} // namespace
} // namespace kelo
