#include "tools/mcp_session.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "platform/date_text.h"
#include "platform/paths.h"
#include "platform/process_start.h"
#include "tools/mcp_environment.h"
#include "tools/mcp_texts.h"

namespace kelo {

namespace {

namespace texts = mcp_texts;

using Clock = std::chrono::steady_clock;

// How often a wait looks at its call's token.
constexpr std::chrono::milliseconds k_cancel_poll{20};

struct Registry {
    std::mutex lock;
    std::map<std::string, SharedMcpSession, std::less<>> sessions;
};

Registry& registry() {
    // Never destroyed: a window application that ends in its event loop
    // leaves its servers to the next start's reaping, and a session must not
    // be torn down under a thread that still uses it at exit.
    static Registry* const instance = new Registry();
    return *instance;
}

Json initialize_params() {
    return {{"capabilities", Json::object()},
            {"clientInfo", {{"name", "KELO"}, {"version", "0.1.1-beta.3"}}},
            {"protocolVersion", "2025-06-18"}};
}

bool is_reply_to(const Json& message, uint64_t id) {
    const Json* value = find_member(message, "id");
    if (!value || !value->is_number_integer()) return false;
    if (value->is_number_unsigned()) return value->get<uint64_t>() == id;
    const int64_t signed_value = value->get<int64_t>();
    return signed_value >= 0 && static_cast<uint64_t>(signed_value) == id;
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

void record_spawn(const McpServerConfig& config, pid_t pid) {
    append_mcp_log({{"event", "mcp_server_spawned"},
                    {"pid", pid},
                    {"server", config.name},
                    {"server_slug", config.slug},
                    {"transport", "stdio"}});
    record_mcp_server(pid);
}

Result<std::unique_ptr<ChildProcess>> start_server(const McpServerConfig& config, size_t max_line_bytes) {
    SpawnOptions spawn{.argv = {config.command}, .environment_base = EnvironmentBase::Empty};
    spawn.argv.insert(spawn.argv.end(), config.args.begin(), config.args.end());
    spawn.environment = mcp_server_environment(own_environment(), config);
    // Last, so a configured variable of the same name cannot hide it.
    spawn.environment.push_back({std::string(k_mcp_server_marker_name), std::string(k_mcp_server_marker_value)});
    // Without a stderr callback the server's stderr goes to /dev/null.
    return ChildProcess::spawn({.spawn = std::move(spawn), .max_line_bytes = max_line_bytes});
}

SharedMcpSession registered_session(std::string_view slug) {
    std::lock_guard lock(registry().lock);
    const auto found = registry().sessions.find(slug);
    return found == registry().sessions.end() ? nullptr : found->second;
}

// Takes the slug's entry out only while it is still `expected`: another
// thread may have put a fresh session there meanwhile.
void forget_session(std::string_view slug, const McpSession* expected) {
    SharedMcpSession dropped;
    {
        std::lock_guard lock(registry().lock);
        const auto found = registry().sessions.find(slug);
        if (found == registry().sessions.end() || found->second.get() != expected) return;
        dropped = std::move(found->second);
        registry().sessions.erase(found);
    }
    // Stopping the process waits for it: done outside the registry lock.
}

std::string method_error(std::string_view method, std::string_view what) {
    return std::string(method) + " " + std::string(what);
}

// "<method> cancelled" once the token is raised, "<method> timed out" past
// `until`; none while the wait goes on.
std::optional<std::string> wait_ended(const McpWait& wait, Clock::time_point until, std::string_view method) {
    if (is_cancelled(wait.cancel)) return method_error(method, "cancelled");
    if (Clock::now() >= until) return method_error(method, "timed out");
    return std::nullopt;
}

void register_session(const std::string& slug, SharedMcpSession session) {
    SharedMcpSession replaced;
    {
        std::lock_guard lock(registry().lock);
        SharedMcpSession& slot = registry().sessions[slug];
        replaced = std::exchange(slot, std::move(session));
    }
    // `replaced` (another thread's registration meanwhile) is dropped here,
    // outside the registry lock.
}

} // namespace

std::string mcp_fingerprint(const McpServerConfig& config) {
    Json env = Json::array();
    for (const auto& [name, value] : config.env) env.push_back(Json::array({name, value}));
    return to_compact({{"args", config.args}, {"command", config.command}, {"env", std::move(env)}, {"trust", config.trust}});
}

bool mcp_session_exited(McpSession& session) {
    if (session.stopped.load()) return true;
    if (!session.process || session.process->wait_for(std::chrono::milliseconds(0)).has_value()) return true;
    // A killed server whose main thread has ended while its other threads
    // still do cannot be reaped yet, but it reads nothing any more: a call
    // written to it would be lost.
    const std::optional<ProcessStart> now = process_start(session.process->pid());
    return now && now->ended;
}

Result<void> write_mcp_line(McpSession& session, const Json& message) {
    std::string line = to_compact(message);
    line.push_back('\n');
    const Result<void> written = session.process->write_stdin(line);
    if (!written) return make_error("write failed:" + written.error().text);
    return Result<void>::success();
}

McpWait mcp_wait(const McpClientOptions& options, const CancelToken* cancel) {
    return McpWait{.cancel = cancel, .deadline = Clock::now() + options.total_wait};
}

bool mcp_wait_over(const McpWait& wait) { return is_cancelled(wait.cancel) || Clock::now() >= wait.deadline; }

Result<std::unique_lock<std::timed_mutex>> lock_mcp_session(McpSession& session, std::string_view method,
                                                            const McpWait& wait) {
    std::unique_lock lock(session.lock, std::defer_lock);
    while (!lock.try_lock_for(std::min(left_until(wait.deadline), k_cancel_poll))) {
        if (std::optional<std::string> ended = wait_ended(wait, wait.deadline, method)) return make_error(*ended);
    }
    return lock;
}

Result<Json, McpRequestFailure> mcp_request(McpSession& session, std::string_view method, Json params,
                                            const McpWait& wait, McpProgress progress) {
    using Failure = McpRequestFailure;
    if (mcp_session_exited(session)) return Failure{"server exited"};
    // A caller already gone sends nothing.
    if (std::optional<std::string> ended = wait_ended(wait, wait.deadline, method)) return Failure{*ended};
    const uint64_t id = session.next_id++;
    if (progress == McpProgress::Asked && params.is_object()) params["_meta"] = {{"progressToken", id}};
    const Result<void> written =
        write_mcp_line(session, {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
    if (!written) return Failure{written.error().text};

    // From here on the server may have read the request.
    const auto failed = [](std::string text) { return Failure{std::move(text), McpDelivery::Written}; };
    const std::string disconnected = std::string(method) + " disconnected";
    Clock::time_point reply_deadline = Clock::now() + session.reply_wait;
    while (true) {
        if (session.output_ended) return failed(disconnected);
        const Clock::time_point until = std::min(reply_deadline, wait.deadline);
        if (std::optional<std::string> ended = wait_ended(wait, until, method)) {
            if (mcp_wait_over(wait)) {
                session.stopped.store(true);
                session.process->kill_group();
            }
            return failed(*ended);
        }
        LineRead read = session.process->read_line(std::min(left_until(until), k_cancel_poll));
        if (read.status == LineStatus::TimedOut) continue;
        if (read.status == LineStatus::Ended) return failed(disconnected);
        if (read.status == LineStatus::TooLong) {
            session.output_ended = true;
            return failed(fill_slots(texts::line_too_long, {disconnected, std::to_string(session.max_line_bytes)}));
        }
        if (!is_valid_utf8(read.line)) {
            session.output_ended = true;
            return failed(disconnected);
        }
        // A line that is no JSON is not a message: the wait goes on.
        Result<Json> message = parse_json(read.line);
        if (!message) continue;
        if (!message->is_object() || !is_reply_to(*message, id)) {
            // Notifications, the server's own requests (never answered) and
            // late replies are dropped; each starts a new reply wait, but
            // none moves the call's own deadline.
            reply_deadline = Clock::now() + session.reply_wait;
            continue;
        }
        if (const Json* error = find_member(*message, "error")) return failed("jsonrpc error:" + to_compact(*error));
        return member_or_null(*message, "result");
    }
}

Result<SharedMcpSession> ensure_mcp_session(const McpServerConfig& config, const McpClientOptions& options,
                                            const McpWait& wait) {
    const std::string fingerprint = mcp_fingerprint(config);
    if (SharedMcpSession found = registered_session(config.slug)) {
        // Neither the fingerprint nor the process of a registered session
        // changes, so the test needs no session lock: a server busy with a
        // long call is reused without waiting for it.
        if (found->fingerprint == fingerprint && !mcp_session_exited(*found)) return found;
        forget_session(config.slug, found.get());
    }
    // A caller already gone starts nothing.
    if (std::optional<std::string> ended = wait_ended(wait, wait.deadline, "initialize")) return make_error(*ended);

    Result<std::unique_ptr<ChildProcess>> process = start_server(config, options.max_line_bytes);
    if (!process) return make_error("spawn failed:" + process.error().text);
    record_spawn(config, (*process)->pid());

    auto session = std::make_shared<McpSession>();
    session->process = std::move(process.value());
    session->fingerprint = fingerprint;
    session->reply_wait = options.start_wait;
    session->max_line_bytes = options.max_line_bytes;
    {
        // Nobody else sees the session yet; the lock is for the rule that
        // requests run under it.
        std::lock_guard session_lock(session->lock);
        Result<Json, McpRequestFailure> reply = mcp_request(*session, "initialize", initialize_params(), wait);
        if (!reply) return make_error(reply.error().text);
        const Json* info = find_member(*reply, "serverInfo");
        const Json no_info;
        append_mcp_log({{"event", "mcp_server_initialized"},
                        {"protocolVersion", member_or_null(*reply, "protocolVersion")},
                        {"server", member_or_null(info ? *info : no_info, "name")},
                        {"transport", "stdio"},
                        {"version", member_or_null(info ? *info : no_info, "version")}});
        const Result<void> notified =
            write_mcp_line(*session, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}});
        if (!notified) return notified.error();
        session->reply_wait = options.reply_wait;
    }
    register_session(config.slug, session);
    return session;
}

void drop_mcp_session(std::string_view slug, const McpSession* expected) {
    if (expected) {
        forget_session(slug, expected);
        return;
    }
    if (SharedMcpSession registered = registered_session(slug)) forget_session(slug, registered.get());
}

void append_mcp_log(Json entry) {
    const std::optional<std::string> home = home_env();
    if (!home) return;
    const Json line = {{"entry", std::move(entry)}, {"ts", date_text()}};
    (void)create_folder(data_dir());
    (void)append_line(data_file("mcp.log.jsonl"), to_compact(line));
}

void shutdown_mcp_servers() {
    std::lock_guard lock(registry().lock);
    // Each session whose last holder the registry was stops its process here.
    registry().sessions.clear();
    forget_own_mcp_servers();
}

} // namespace kelo
