/*
 * Sends one HTTP request through libcurl, blocking the caller, and returns the response or a typed
 * failure. http_send validates the request, sets the options, then alternates between driving the
 * transfer, collecting its result and checking cancel and time limits. Progress lives in one
 * Transfer: the callbacks write it from inside multi_perform on the calling thread, and
 * check_waits reads it between rounds, so it needs no lock. The library must be loaded before a
 * helper uses curl(), which is why http_send does that first.
 */
#include "platform/http_client.h"


#include <mutex>
#include <optional>

#include "common/text.h"
#include "platform/curl_library.h"
#include "platform/paths.h"

namespace kelo {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a wait lasts before cancel and the head and idle limits are
// checked again. libcurl's own progress callback slows to about once a second
// while the peer is silent, too coarse for a cancel, so the transfer runs on
// the multi interface and the waits are checked here.
constexpr int k_poll_interval_ms = 50;
// A long, like the 1L flags below: easy_setopt is variadic and reads these options as long, so an
// int would not do.
constexpr long k_max_redirects = 10;
// libcurl's connect limit when CURLOPT_CONNECTTIMEOUT_MS is 0.
constexpr std::chrono::milliseconds k_curl_default_connect_timeout{300000};

// Only called once http_send has loaded the library.
const CurlLibrary& curl() { return curl_library().value(); }

// Strips spaces and tabs only; a text of nothing but blanks ends up empty.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool has_line_break(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set. A NUL counts as a break because these
    // texts reach libcurl as C strings and would be cut short there.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when the line holds no code.
long parse_status_line(std::string_view line) {
    // Reading starts after the first blank, so the version's own digits are not taken for the
    // code; "HTTP/2 200" gives 200 even without a reason text.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    long status = 0;
    size_t digits = 0;
    for (size_t at = blank + 1; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        status = status * 10 + (line[at] - '0');
        // A fourth digit makes the code invalid instead of being dropped: "HTTP/1.1 2000" gives 0,
        // and so does the too short "HTTP/1.1 20".
        if (++digits > 3) return 0;
    }
    return digits == 3 ? status : 0;
}

// What the callbacks have seen of one request so far. The connection and head fields describe the
// current hop and are set anew when a redirect is followed.
struct Transfer {
    explicit Transfer(const HttpRequest& request) : request(request) {}

    // Held by reference, so the request must outlive the transfer.
    const HttpRequest& request;
    HttpResponse response;
    // The status of the head being read; a 1xx head or a followed redirect
    // is replaced by the next one.
    long head_status = 0;
    bool connected = false;
    bool head_done = false;
    // Set when on_body asked to end, so curl_failure can tell that from a genuine write error.
    bool stopped = false;
    // Means something only while connected is true; last_byte_at likewise only once a header line
    // has arrived.
    Clock::time_point connected_at;
    Clock::time_point last_byte_at;

    // Failures carry a status only once the final head is complete; before that it could be that
    // of a 1xx head or a followed redirect.
    long arrived_status() const { return head_done ? head_status : 0; }
    bool head_is_followed_redirect() const {
        // A 3xx without a Location header gives libcurl nowhere to go, so it counts as the final
        // response.
        return request.follow_redirects && head_status >= 300 && head_status < 400 &&
               !response.header("location").empty();
    }
};

// libcurl calls this for each complete header line, the status line and the closing blank line
// included. Returning anything but the full length would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_byte_at = Clock::now();
    // The data is not NUL-terminated, so the length has to bound the view.
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        transfer.head_status = parse_status_line(line);
        transfer.head_done = false;
        // A status line opens a new head: dropping the earlier headers leaves the response with
        // those of the last head only.
        transfer.response.headers.clear();
    } else if (line.empty()) {
        // A status of 0, from an unreadable status line, also returns here and leaves head_done
        // false.
        if (transfer.head_status < 200) return length;  // 100 Continue: the real head follows
        if (transfer.head_is_followed_redirect()) {
            // The next hop connects anew; its connect and head limits start then.
            transfer.connected = false;
            return length;
        }
        // From here on the idle limit applies in place of the head limit.
        transfer.head_done = true;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        // The split is at the first colon, so "Location: /a:b" becomes "location" and "/a:b".
        // Repeated headers stay separate entries in order of arrival, and a line without a colon
        // is ignored.
        transfer.response.headers.emplace_back(ascii_lower(trim_blanks(line.substr(0, colon))),
                                               std::string(trim_blanks(line.substr(colon + 1))));
    }
    return length;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.last_byte_at = Clock::now();
    const std::string_view chunk(data, length);
    // Only a 2xx body is streamed. The body of an error such as 404 is collected in the response
    // even when on_body is set, so the caller can still read it.
    const bool streamed = transfer.request.on_body && transfer.head_status >= 200 && transfer.head_status < 300;
    if (!streamed) {
        // A limit of 0 means no cap. With a limit of 10, 8 bytes held and a chunk of 5, two more
        // bytes are kept and the body is marked as cut; a body of exactly 10 bytes is not.
        const size_t limit = transfer.request.max_body_bytes;
        std::string& body = transfer.response.body;
        if (limit == 0 || body.size() + length <= limit) {
            body.append(chunk);
            return length;
        }
        // Only the start of the body is kept: stop reading the rest.
        body.append(chunk.substr(0, limit - body.size()));
        // http_send looks at this flag to return the shortened response although libcurl reports a
        // write error.
        transfer.response.body_cut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.request.on_body(chunk)) {
        transfer.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Called once the connection (TLS included) stands, before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    // The head limit counts from here, so the time spent sending the request body is part of it.
    transfer.connected_at = Clock::now();
    // A followed redirect passes through here again, and the head of its next hop is awaited
    // afresh.
    transfer.head_done = false;
    return CURL_PREREQFUNC_OK;
}

// Returns the first reason to give up, cancel before the time limits, or nothing while the
// transfer may go on. A time limit of 0 is switched off.
std::optional<HttpFailure> check_waits(const Transfer& transfer, Clock::time_point now) {
    const HttpRequest& request = transfer.request;
    if (request.cancel && request.cancel->is_cancelled())
        return HttpFailure{HttpFailureKind::Cancelled, "http: cancelled", transfer.arrived_status()};
    // With a head_timeout of 30000 ms, a connection made at 2 s and still without a head at 32 s
    // fails. Until the connection stands, libcurl's own connect and total limits apply instead.
    if (request.head_timeout.count() > 0 && transfer.connected && !transfer.head_done &&
        now - transfer.connected_at >= request.head_timeout)
        return HttpFailure{HttpFailureKind::HeadTimeout,
                           "http: no response head within " + std::to_string(request.head_timeout.count()) + " ms",
                           0};
    // Measured from the last header line or body chunk, so a slow body that keeps arriving is not
    // ended by this limit.
    if (request.idle_timeout.count() > 0 && transfer.head_done && now - transfer.last_byte_at >= request.idle_timeout)
        return HttpFailure{HttpFailureKind::IdleTimeout,
                           "http: no body bytes for " + std::to_string(request.idle_timeout.count()) + " ms",
                           transfer.arrived_status()};
    return std::nullopt;
}

HttpFailure network_failure(std::string text) { return HttpFailure{HttpFailureKind::Network, std::move(text), 0}; }

HttpFailure curl_failure(CURLcode code, const char* error_buffer, const Transfer& transfer) {
    // libcurl may leave the buffer empty, and http_send zeroes it beforehand; the general text for
    // the code then stands in.
    std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl().easy_strerror(code));
    const HttpRequest& request = transfer.request;
    HttpFailureKind kind = HttpFailureKind::Network;
    // Tested first, because a stop by on_body arrives as a write error and would otherwise pass
    // for a network failure.
    if (transfer.stopped) {
        kind = HttpFailureKind::Stopped;
        text = "http: stopped by the body callback";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // Before the connection stands libcurl applies the smaller of the two limits.
        const auto connect_limit =
            request.connect_timeout.count() > 0 ? request.connect_timeout : k_curl_default_connect_timeout;
        // While unconnected, a total of 3000 ms against a connect limit of 5000 gives
        // TotalTimeout, and a total of 60000 gives ConnectTimeout. A tie counts as the total
        // limit.
        const bool total_first = request.total_timeout.count() > 0 && request.total_timeout <= connect_limit;
        kind = !transfer.connected && !total_first ? HttpFailureKind::ConnectTimeout : HttpFailureKind::TotalTimeout;
    }
    return HttpFailure{kind, std::move(text), transfer.arrived_status()};
}

// Owns the libcurl objects of one request, so every early return in http_send releases whatever
// had been made by then.
struct CurlHandles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool added = false;

    // The order matters: the easy handle leaves the multi handle before either is destroyed, and
    // the header list goes last because libcurl keeps a pointer to it, not a copy.
    ~CurlHandles() {
        if (added) curl().multi_remove_handle(multi, easy);
        if (easy) curl().easy_cleanup(easy);
        if (multi) curl().multi_cleanup(multi);
        curl().slist_free_all(headers);
    }
};

bool append_header(curl_slist*& list, const std::string& line) {
    // When this fails the old list stays intact. Assigning the null result to list would lose it;
    // this way its owner still frees it.
    curl_slist* grown = curl().slist_append(list, line.c_str());
    if (!grown) return false;
    list = grown;
    return true;
}

// Builds the header list; a name or value with a line break could smuggle
// extra headers into the request, so it is refused.
std::optional<HttpFailure> build_headers(const HttpRequest& request, bool sends_body, curl_slist*& list) {
    bool has_content_type = false;
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        // A colon in the name would move the point where name and value are split.
        if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
            return network_failure("http: invalid header " + name);
        // Remembered, whatever the case of the name, so that the defaults below do not repeat a
        // header the caller has set.
        has_content_type = has_content_type || ascii_iequals(name, "content-type");
        has_expect = has_expect || ascii_iequals(name, "expect");
        // "Name:" would make libcurl drop the header; "Name;" sends it empty.
        if (!append_header(list, value.empty() ? name + ";" : name + ": " + value))
            return network_failure("http: out of memory");
    }
    if (!request.bearer_token.empty()) {
        // The token is not among request.headers, so the loop above has not checked it.
        if (has_line_break(request.bearer_token)) return network_failure("http: invalid bearer token");
        if (!append_header(list, "Authorization: Bearer " + request.bearer_token))
            return network_failure("http: out of memory");
    }
    // Without a type of its own, libcurl would label the body application/x-www-form-urlencoded.
    if (sends_body && !has_content_type && !append_header(list, "Content-Type: application/json"))
        return network_failure("http: out of memory");
    // Without this a large body waits up to a second for "100 Continue".
    if (!has_expect && !append_header(list, "Expect:")) return network_failure("http: out of memory");
    return std::nullopt;
}

// A body takes libcurl's POST path and no body its GET path; any other method then only replaces
// the name. "PUT" with a body is thus a POST transfer sent as PUT, and "DELETE" without one a GET
// transfer sent as DELETE.
void set_method(CURL* easy, const HttpRequest& request, bool sends_body) {
    if (sends_body) {
        // The explicit size lets the body hold NUL bytes. libcurl does not copy the data, so
        // request.body must stay unchanged until the transfer ends.
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl().easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method == "HEAD") {
        // As a mere custom name, HEAD would leave libcurl waiting for a body that does not come.
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != (sends_body ? "POST" : "GET")) {
        curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// Where libcurl itself looks, in its order.
std::optional<std::string> user_no_proxy() {
    if (std::optional<std::string> lower = env_value("no_proxy")) return lower;
    return env_value("NO_PROXY");
}

} // namespace

std::string no_proxy_hosts(std::optional<std::string_view> user_setting) {
    constexpr std::string_view loopback = "localhost,127.0.0.0/8,::1";
    const std::string_view user = trim(user_setting.value_or(""));
    // libcurl takes "*" as a wildcard only when it is the whole list, so nothing may be appended.
    if (user == "*") return "*";
    if (user.empty()) return std::string(loopback);
    return std::string(user) + "," + std::string(loopback);
}

// Returns the first match, ignoring case. A missing header and one with an empty value both give
// "".
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return value;
    return "";
}

// An HTTP error status such as 404 is still a response here; failures are for requests that got no
// usable answer or were ended early.
Result<HttpResponse, HttpFailure> http_send(const HttpRequest& request) {
    if (const Result<CurlLibrary>& library = curl_library(); !library) return network_failure(library.error().text);
    // A request cancelled beforehand returns without touching the network.
    if (request.cancel && request.cancel->is_cancelled())
        return HttpFailure{HttpFailureKind::Cancelled, "http: cancelled", 0};
    // The method goes into the request line as given, where a line break would start a new header.
    if (has_line_break(request.method) || request.method.empty())
        return network_failure("http: invalid method");

    CurlHandles handles;
    handles.easy = curl().easy_init();
    handles.multi = curl().multi_init();
    if (!handles.easy || !handles.multi) return network_failure("http: libcurl could not start");
    CURL* easy = handles.easy;

    // A POST with an empty body still takes the body path and announces a length of 0.
    const bool sends_body = !request.body.empty() || request.method == "POST";
    if (auto failure = build_headers(request, sends_body, handles.headers)) return *failure;

    Transfer transfer(request);
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // Limits both the URL and any redirect to HTTP, so neither can lead to another scheme such as
    // file.
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, which are process-wide and would disturb other threads.
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT answer is not the response.
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // libcurl sends even 127.0.0.1 to http_proxy unless no_proxy names it,
    // and this option replaces the environment's no_proxy: the user's list
    // comes along.
    const std::string no_proxy = no_proxy_hosts(user_no_proxy());
    curl().easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    // libcurl writes here while the transfer runs, so the buffer has to live beyond the loop
    // below.
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl().easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
    curl().easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    // A value of 0 leaves libcurl's default in force, which curl_failure accounts for with
    // k_curl_default_connect_timeout.
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout.count() > 0)
        curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    if (request.follow_redirects) {
        curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl().easy_setopt(easy, CURLOPT_MAXREDIRS, k_max_redirects);
    }
    set_method(easy, request, sends_body);

    if (curl().multi_add_handle(handles.multi, easy) != CURLM_OK) return network_failure("http: libcurl could not start");
    // Set only after the add has succeeded, since the destructor removes the handle when it is
    // true.
    handles.added = true;

    std::optional<CURLcode> finished;
    // Each round drives the transfer, looks for its result, checks the limits and then waits.
    while (!finished) {
        int running = 0;
        CURLMcode multi_code = curl().multi_perform(handles.multi, &running);
        if (multi_code != CURLM_OK) return network_failure(curl().multi_strerror(multi_code));
        int queued = 0;
        while (CURLMsg* message = curl().multi_info_read(handles.multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) finished = message->data.result;
        if (finished) break;
        // Nothing is running and no result came: without this return the loop would wait for ever.
        if (running == 0) return network_failure("http: the transfer ended without a result");
        // Comes after the result check, so a transfer that finished in this round wins over a
        // limit that passed meanwhile.
        if (auto failure = check_waits(transfer, Clock::now())) return *failure;
        // Wakes early on socket activity and otherwise after 50 ms, which is about how late a
        // cancel is noticed while the peer is silent.
        multi_code = curl().multi_poll(handles.multi, nullptr, 0, k_poll_interval_ms, nullptr);
        if (multi_code != CURLM_OK) return network_failure(curl().multi_strerror(multi_code));
    }
    // A body cut at max_body_bytes ends in a write error by design, so it goes on as a success.
    if (*finished != CURLE_OK && !transfer.response.body_cut) return curl_failure(*finished, error_buffer, transfer);

    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

std::string http_status_text(long status) {
    const char* reason = nullptr;
    switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 425: reason = "Too Early"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    // The reason stays null here, so 299 becomes "299 <unknown status code>".
    default: break;
    }
    return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

} // namespace kelo
