// HTTP(S) requests on libcurl with separate connect, total, head and idle
// limits, streamed bodies and cancellation. No library types leak out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

enum class HttpFailureKind {
    ConnectTimeout,  // no connection within connect_timeout
    TotalTimeout,    // the whole exchange took longer than total_timeout
    HeadTimeout,     // connected, but no response head within head_timeout
    IdleTimeout,     // no body bytes for idle_timeout
    Cancelled,        // the cancel token was raised
    Stopped,          // the body callback asked to stop
    Network,          // anything else: resolve, refused, TLS, reset ...
};

struct HttpFailure {
    HttpFailureKind kind;
    // What went wrong, e.g. libcurl's "Failed to connect to 127.0.0.1 port 9
    // after 0 ms: Couldn't connect to server".
    std::string text;
    // The status of a response head that had arrived before the failure, else
    // 0: a body that breaks off after "200" differs from no answer at all.
    long status = 0;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // http or https only
    // Sent in order; "Authorization: Bearer …" comes from `bearer_token`.
    // A line break in a name or value fails the request before it is sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bearer_token;  // empty: no Authorization header
    // Sent when not empty (or when the method is POST), as application/json
    // unless `headers` name another Content-Type.
    std::string body;
    // Off: a 3xx comes back as the response. On: up to 10 hops over http(s).
    bool follow_redirects = false;
    // Name lookup, TCP and TLS handshakes; 0: libcurl's own 300 s.
    std::chrono::milliseconds connect_timeout{10000};
    // From the start until the last body byte; 0: no limit.
    std::chrono::milliseconds total_timeout{0};
    // From the connection until the end of the response head; 0: no limit.
    std::chrono::milliseconds head_timeout{0};
    // Silence after the head: since its end or the last body byte; 0: no limit.
    std::chrono::milliseconds idle_timeout{0};
    // Gets the body bytes of a 2xx response as they arrive; false stops the
    // transfer with HttpFailureKind::Stopped. Without it, and for every other
    // status, the body is collected in HttpResponse::body instead.
    std::function<bool(std::string_view chunk)> on_body;
    // The most bytes kept of a body collected in HttpResponse::body; once
    // reached the transfer ends there and the response is what came (its
    // `body_cut` set). 0: no limit.
    size_t max_body_bytes = 0;
    // Checked while waiting, so a raised token ends the exchange within ~50 ms.
    const CancelToken* cancel = nullptr;
};

struct HttpResponse {
    long status = 0;
    // Lower-cased names, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    // The whole body, except a 2xx body that went to on_body.
    std::string body;
    // The body reached the request's max_body_bytes and the rest was not read.
    bool body_cut = false;

    bool is_success() const { return status >= 200 && status < 300; }
    // The first value of the header with this name (any case), or "".
    std::string header(std::string_view name) const;
};

// A non-2xx status is a response, not a failure. Loopback hosts are
// reached directly; every other host through the proxy the environment
// names (http_proxy, https_proxy, all_proxy), unless no_proxy exempts it.
Result<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// The hosts a request reaches without a proxy: the user's no_proxy value
// (none or empty: nothing of theirs) followed by localhost, 127.0.0.0/8 and
// ::1; "*", which exempts every host, stays as it is.
std::string no_proxy_hosts(std::optional<std::string_view> user_setting);

// "401 Unauthorized", "500 Internal Server Error"; "599 <unknown status code>".
std::string http_status_text(long status);

} // namespace kelo
