#include "runtime/app_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "common/line_splitter.h"
#include "common/text.h"
#include "platform/confinement_status.h"
#include "platform/paths.h"
#include "runtime/app_server_methods.h"
#include "runtime/app_server_texts.h"
#include "runtime/session.h"
#include "tools/mcp.h"

namespace kelo {

namespace {

namespace texts = headless_texts;

// Blocks from this size on are mapped on their own.
constexpr int k_mmap_threshold = 1 << 20;

// How long the end of input waits for the turn threads it stops.
constexpr std::chrono::milliseconds k_abandoned_turn_grace{5000};

// Request lines of a descriptor, read in large chunks; a line past the
// limit is skipped to its end without being kept, and told as too long.
class LineReader {
public:
    LineReader(int fd, size_t max_line_bytes)
        : m_fd(fd), m_splitter({.max_line_bytes = max_line_bytes, .past_cap = PastCap::Skip}) {}

    // The next line; none at the end of input or on a read error.
    std::optional<SplitLine> next() {
        while (m_lines.empty() && !m_ended) fill();
        if (m_lines.empty()) return std::nullopt;
        SplitLine line = std::move(m_lines.front());
        m_lines.pop_front();
        return line;
    }

private:
    void fill() {
        const LineSink queue = [this](SplitLine& line) { m_lines.push_back(std::move(line)); };
        char chunk[1 << 16];
        for (;;) {
            const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                m_ended = true;
                m_splitter.finish(queue);
                return;
            }
            (void)m_splitter.feed(std::string_view(chunk, static_cast<size_t>(count)), queue);
            return;
        }
    }

    int m_fd;
    LineSplitter m_splitter;
    // Lines read but not yet handed out: at most a chunk's worth, or one long line.
    std::deque<SplitLine> m_lines;
    bool m_ended = false;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

// Moves the response channel off descriptor 1 and points 1 at stderr, so a
// stray print anywhere in the process (or a child that inherits 1) cannot
// corrupt the response stream. Returns the private descriptor.
Result<int> take_response_descriptor() {
    const int responses = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (responses < 0) return make_error(std::strerror(errno));
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_device < 0 || ::dup2(null_device, STDOUT_FILENO) < 0) {
            const std::string reason = std::strerror(errno);
            if (null_device >= 0) ::close(null_device);
            ::close(responses);
            return make_error(reason);
        }
        ::close(null_device);
    }
    return responses;
}

// The JSON reader's description without our parser's "json: " tag.
std::string reader_fault(const Error& error) {
    constexpr std::string_view tag = "json: ";
    std::string_view text = error.text;
    if (text.substr(0, tag.size()) == tag) text.remove_prefix(tag.size());
    return std::string(text);
}

} // namespace

bool headless_requested(std::span<char* const> arguments) {
    bool headless = false;
    bool stdio = false;
    for (const char* argument : arguments) {
        if (!argument) continue;
        const std::string_view text = argument;
        if (text == texts::headless_switch) headless = true;
        if (text == texts::stdio_switch) stdio = true;
    }
    return headless && stdio;
}

Json jsonrpc_error_response(const Json& id, int64_t code, std::string_view message) {
    return Json{
        {"error", {{"code", code}, {"message", std::string(message)}}},
        {"id", id},
        {"jsonrpc", std::string(texts::jsonrpc_version)},
    };
}

namespace {

std::string parse_error_response(std::string_view fault) {
    std::string message(texts::parse_error);
    message.append(fault);
    return to_compact(jsonrpc_error_response(nullptr, headless::code_number(headless::ErrorCode::ParseError), message));
}

Result<Json> parse_request(std::string_view line) {
    // A line that is not UTF-8 cannot be a request, but the caller may send
    // more: answer it like any other unreadable line and keep reading.
    if (!is_valid_utf8(line)) return make_error("request line is not valid UTF-8");
    return parse_json(line);
}

} // namespace

std::string handle_request_line(std::string_view line, HeadlessConversation& conversation, WorkerOwner& workers) {
    Result<Json> request = parse_request(line);
    if (!request) return parse_error_response(reader_fault(request.error()));
    return dispatch_request(*request, conversation, workers);
}

namespace {

// The same for a line the loop owns: it is let go once parsed, so a long
// prompt is not held twice for the whole turn.
std::string answer_line(std::string line, HeadlessConversation& conversation, WorkerOwner& workers) {
    Result<Json> request = parse_request(line);
    line = std::string();
    if (!request) return parse_error_response(reader_fault(request.error()));
    return dispatch_request(*request, conversation, workers);
}

} // namespace

int run_headless_stdio(const HeadlessLimits& limits, ClosedStandardDescriptors closed) {
    // Answers written to /dev/null would pass for answers given: a request
    // that runs a turn must not run unseen.
    if (closed.output) {
        (void)write_all(STDERR_FILENO, std::string(texts::runtime_failed) + std::string(texts::output_closed) + "\n");
        return 1;
    }
    // Large blocks (a long prompt's copies, a reply) go back to the system
    // when freed, so one big request does not leave the process big. A
    // fixed threshold also stops glibc raising it after each such free.
    (void)::mallopt(M_MMAP_THRESHOLD, k_mmap_threshold);

    // The answers stay as they are; the caller learns of lost records on
    // standard error, one line per kind of file. Installed before the first
    // writer, and never removed: a turn left running at exit may still record.
    static RecordFailures records([](const RecordFailure& failure) {
        (void)write_all(STDERR_FILENO, fill_slots(texts::records_unsaved, {failure.path, failure.error}) + "\n");
    });
    install_record_failures(&records);
    // Commands that cannot run confined here ask instead: told once, when
    // the first such command comes.
    static const ConfinementNotice confinement_notice = [](const ConfinementStatus& status) {
        (void)write_all(STDERR_FILENO, fill_slots(texts::confinement_unavailable, {status.reason}) + "\n");
    };
    install_confinement_notice(&confinement_notice);

    reap_stale_mcp_servers();

    // A reader that goes away must end us with exit code 1 through a failed
    // write, not kill us with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    const Result<int> responses = take_response_descriptor();
    if (!responses) {
        const std::string text = std::string(texts::runtime_failed) + responses.error().text + "\n";
        (void)write_all(STDERR_FILENO, text);
        return 1;
    }

    // Made before the workers, so every turn they run can still record.
    SessionStore sessions({.lock_wait = session_lock_wait(env_value(k_session_lock_wait_variable))});
    HeadlessConversation conversation(sessions);
    // A worker that outlives it keeps what it shares with the owner alive.
    WorkerOwner workers;
    LineReader reader(STDIN_FILENO, limits.max_line_bytes);
    const std::string too_long = fill_slots(texts::line_too_long, {std::to_string(limits.max_line_bytes)});
    while (std::optional<SplitLine> line = reader.next()) {
        if (!line->too_long && is_blank(line->text)) continue;
        std::string text = line->too_long ? parse_error_response(too_long)
                                          : answer_line(std::move(line->text), conversation, workers);
        text.push_back('\n');
        // Left running MCP servers are reaped by the next start.
        if (!write_all(*responses, text)) return 1;
    }

    // Turns abandoned at their deadline, children a parent stopped waiting
    // for and late memory runs may still run: stop them (their observers
    // and MCP calls hear the same tokens) and wait, so none is left while
    // the process tears down its statics.
    workers.cancel_all();
    const bool stopped = workers.wait_idle(k_abandoned_turn_grace);
    shutdown_mcp_servers();
    ::close(*responses);
    // A turn thread that ignored its token past the grace: every response is
    // written already, so leave without running destructors under it.
    if (!stopped) ::_exit(0);
    return 0;
}

} // namespace kelo
