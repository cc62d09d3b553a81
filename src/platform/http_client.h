// HTTP(S) requests on libcurl with separate connect, total, head and idle
// limits, streamed bodies and cancellation. No library types leak out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

enum class HttpFailureKind {
    connect_timeout,  // no connection within connect_timeout
    total_timeout,    // the whole exchange took longer than total_timeout
    head_timeout,     // connected, but no response head within head_timeout
    idle_timeout,     // no body bytes for idle_timeout
    cancelled,        // the cancel token was raised
    stopped,          // the body callback asked to stop
    network,          // anything else: resolve, refused, TLS, reset ...
};

struct HttpFailure {
    HttpFailureKind kind;
    // libcurl's description, e.g. "Couldn't connect to server".
    std::string text;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in order; "Authorization: Bearer …" comes from `bearer_token`.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bearer_token;  // empty: no Authorization header
    std::string body;          // sent when not empty (or when the method is POST)
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds total_timeout{0};  // 0: no limit
    std::chrono::milliseconds head_timeout{0};   // 0: no limit
    std::chrono::milliseconds idle_timeout{0};   // 0: no limit
    // Gets body bytes as they arrive (after the head); false stops the
    // transfer with HttpFailureKind::stopped. Without it the body is collected.
    std::function<bool(std::string_view chunk)> on_body;
    const CancelToken* cancel = nullptr;
};

struct HttpResponse {
    long status = 0;
    // Lower-cased names, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    // The whole body when no on_body callback was given; error statuses keep theirs.
    std::string body;

    bool is_success() const { return status >= 200 && status < 300; }
    // The first header value with this (lower-case) name, or "".
    std::string header(std::string_view name) const;
};

// A non-2xx status is a response, not a failure.
Result<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// "401 Unauthorized", "500 Internal Server Error"; "599 <unknown status code>".
std::string http_status_text(long status);

} // namespace kelo
