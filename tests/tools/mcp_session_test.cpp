// Server sessions against the scripted server: the handshake, reuse and
// restarts, every fault a server's output can hold, the pid file and the
// reaping of servers an earlier run left behind.
#include "tools/mcp_session.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/process_start.h"
#include "support/date_window.h"
#include "support/gone_process.h"
#include "support/headless_process.h"
#include "support/json_lines.h"
#include "support/mcp_fixture.h"
#include "support/mcp_servers.h"
#include "support/orphaned_group.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::fake_mcp_entry;
using testing::recorded_mcp_pids;

using testing::k_answering_server;
using testing::k_unanswered_call;
using testing::k_unanswered_start;

class McpSessionTest : public testing::McpFixture {
protected:
    McpServerConfig server(std::string_view mode, std::string_view name = "Fake") const {
        return must_parse(fake_mcp_entry(name, mode, "trusted", {{"FAKE_MCP_RECEIVED", received_path()}}));
    }
    static McpServerConfig must_parse(const Json& entry) { return parse_mcp_server(entry).value(); }
};

TEST_F(McpSessionTest, StartsWithTheHandshakeAndRecordsTheServer) {
    const testing::DateWindow window;
    Result<SharedMcpSession> session = ensure_mcp_session(server("ok"), k_answering_server);
    ASSERT_TRUE(session) << session.error().text;
    const pid_t pid = (*session)->process->pid();
    // The server and its start, then the owner (this process) and its start.
    EXPECT_EQ(home.read(".kelo/mcp.pids"), std::to_string(pid) + " " + std::to_string(process_start(pid).value().ticks) +
                                               " " + std::to_string(::getpid()) + " " +
                                               std::to_string(own_process_start_ticks()) + "\n");
    EXPECT_EQ((*session)->next_id, 2u);

    // The notification is written after the reply, so a request after it
    // proves it arrived.
    std::lock_guard lock((*session)->lock);
    ASSERT_TRUE(mcp_request(**session, "tools/list", Json::object()));
    const std::vector<Json> received = testing::lines_of(received_path());
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(to_compact(received[0]),
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
              R"("clientInfo":{"name":"KELO","version":"0.1.1-beta.3"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(to_compact(received[1]), R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(to_compact(received[2]), R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");

    const std::vector<Json> log = testing::lines_of(home.data_dir() + "/mcp.log.jsonl");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(to_compact(log[0]["entry"]),
              to_compact({{"event", "mcp_server_spawned"}, {"pid", pid}, {"server", "Fake"},
                          {"server_slug", "fake"}, {"transport", "stdio"}}));
    EXPECT_EQ(to_compact(log[1]["entry"]),
              R"({"event":"mcp_server_initialized","protocolVersion":"2025-06-18","server":"fake-mcp",)"
              R"("transport":"stdio","version":"1.2.3"})");
    for (const Json& line : log) EXPECT_TRUE(window.holds(line["ts"]));
}

TEST_F(McpSessionTest, ReusesTheSessionUntilItsConfigurationChanges) {
    SharedMcpSession first = ensure_mcp_session(server("ok"), k_answering_server).value();
    const pid_t old_pid = first->process->pid();
    // Another name with the same slug is the same server.
    EXPECT_EQ(ensure_mcp_session(server("ok", " FAKE "), k_answering_server).value(), first);

    McpServerConfig changed = server("ok");
    changed.args.push_back("extra");
    const SharedMcpSession second = ensure_mcp_session(changed, k_answering_server).value();
    EXPECT_NE(second, first);
    EXPECT_EQ(recorded_mcp_pids(), (std::vector<pid_t>{old_pid, second->process->pid()}));
    first.reset();
    EXPECT_FALSE(testing::process_alive(old_pid));

    McpServerConfig retrusted = changed;
    retrusted.trust = "ask";
    EXPECT_NE(ensure_mcp_session(retrusted, k_answering_server).value(), second);
}

// A call holds its server's lock for as long as the server takes: looking
// that server up, or any other, goes on meanwhile.
TEST_F(McpSessionTest, LookingSessionsUpNeverWaitsForABusyServer) {
    const SharedMcpSession busy = ensure_mcp_session(server("ok", "one"), k_answering_server).value();
    std::unique_lock held(busy->lock);
    std::future<Result<SharedMcpSession>> same = std::async(std::launch::async, [&] {
        return ensure_mcp_session(server("ok", "one"), k_answering_server);
    });
    std::future<Result<SharedMcpSession>> other = std::async(std::launch::async, [&] {
        return ensure_mcp_session(server("ok", "two"), k_answering_server);
    });
    const bool same_ready = same.wait_for(60s) == std::future_status::ready;
    const bool other_ready = other.wait_for(60s) == std::future_status::ready;
    // Let go before any assertion can return: a lookup still waiting would hold the test.
    held.unlock();
    ASSERT_TRUE(same_ready);
    ASSERT_TRUE(other_ready);
    EXPECT_EQ(same.get().value(), busy);
    const Result<SharedMcpSession> second = other.get();
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_NE(second.value(), busy);
}

TEST_F(McpSessionTest, ADroppedSessionStopsItsServerWhenTheLastHolderLetsGo) {
    SharedMcpSession session = ensure_mcp_session(server("ok"), k_answering_server).value();
    const pid_t pid = session->process->pid();
    drop_mcp_session("fake");
    EXPECT_TRUE(testing::process_alive(pid));
    session.reset();
    EXPECT_FALSE(testing::process_alive(pid));
}

TEST_F(McpSessionTest, ADeadServerFailsItsNextRequestAndIsStartedAnew) {
    const SharedMcpSession session = ensure_mcp_session(server("ok"), k_answering_server).value();
    ::kill(session->process->pid(), SIGKILL);
    ASSERT_TRUE(session->process->wait_for(5s));
    {
        std::lock_guard lock(session->lock);
        const auto reply = mcp_request(*session, "tools/list", Json::object());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text, "server exited");
        EXPECT_EQ(reply.error().delivery, McpDelivery::NotWritten);
    }
    const SharedMcpSession fresh = ensure_mcp_session(server("ok"), k_answering_server).value();
    EXPECT_NE(fresh, session);
    EXPECT_FALSE(mcp_session_exited(*fresh));
}

// A failure says whether the request reached the server: only one that
// never did may be sent again.
TEST_F(McpSessionTest, RequestsGetTheirReplyThroughWhateverTheServerSays) {
    struct Case {
        const char* mode;
        std::string outcome;  // the reply's text, or the error text
        McpDelivery delivery = McpDelivery::Written;  // of a failure
        const McpClientOptions& waits = k_answering_server;
    } cases[] = {
        {"ok", R"(called echo with {"text":"hi"})"},
        {"notify-first", R"(called echo with {"text":"hi"})"},
        {"noise", R"(called echo with {"text":"hi"})"},
        {"error-reply", R"(jsonrpc error:{"code":-32000,"message":"boom"})"},
        {"bad-utf8", "tools/call disconnected"},
        {"slow-call", "tools/call timed out", McpDelivery::Written, k_unanswered_call},
        {"die-once", "tools/call disconnected"},
        // It stops reading once it has been listed.
        {"deaf-once", "write failed:Broken pipe", McpDelivery::NotWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        McpServerConfig config = server(c.mode);
        config.env.emplace_back("FAKE_MCP_STATE", home.path() + "/died-" + c.mode);
        Result<SharedMcpSession> session = ensure_mcp_session(config, c.waits);
        ASSERT_TRUE(session) << session.error().text;
        std::lock_guard lock((*session)->lock);
        ASSERT_TRUE(mcp_request(**session, "tools/list", Json::object()));
        const auto asked = std::chrono::steady_clock::now();
        const auto reply = mcp_request(**session, "tools/call", {{"arguments", {{"text", "hi"}}}, {"name", "echo"}});
        EXPECT_EQ(reply ? text_or((*reply)["content"][0], "text") : reply.error().text, c.outcome);
        if (!reply) {
            EXPECT_EQ(reply.error().delivery, c.delivery);
        }
        // After initialize the shorter reply wait holds, not the start wait.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, c.waits.start_wait / 2);
        if (std::string_view(c.mode) == "bad-utf8") {
            // Nothing after such a line is read, the valid reply included.
            const auto again = mcp_request(**session, "tools/list", Json::object());
            EXPECT_EQ(again ? "a reply" : again.error().text, "tools/list disconnected");
        }
        drop_mcp_session(config.slug);
    }
}

TEST_F(McpSessionTest, ALineLongerThanTheLimitFailsTheCallAndEndsTheSession) {
    McpClientOptions options = k_answering_server;
    options.max_line_bytes = 1 << 20;
    const McpServerConfig config = server("ok");
    Result<SharedMcpSession> session = ensure_mcp_session(config, options);
    ASSERT_TRUE(session) << session.error().text;
    std::lock_guard lock((*session)->lock);
    // 600 KiB of data is 800 KiB of base64: the line fits.
    const auto fits = mcp_request(**session, "tools/call", {{"arguments", {{"bytes", 600 << 10}}}, {"name", "blob"}});
    ASSERT_TRUE(fits) << fits.error().text;
    EXPECT_EQ(text_or((*fits)["content"][0], "text"), "the report:");
    const auto reply = mcp_request(**session, "tools/call", {{"arguments", {{"bytes", 1 << 20}}}, {"name", "blob"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text, "tools/call disconnected: a line longer than 1048576 bytes");
    EXPECT_EQ(reply.error().delivery, McpDelivery::Written);
    // Nothing the server says after it is read: the session is a broken one.
    const auto again = mcp_request(**session, "tools/list", Json::object());
    EXPECT_EQ(again ? "a reply" : again.error().text, "tools/list disconnected");
    drop_mcp_session(config.slug);
}

// Every tools/call asks for progress, with its own id as the token; other
// requests do not.
TEST_F(McpSessionTest, ACallAsksForProgressWithItsIdAsTheToken) {
    const SharedMcpSession session = ensure_mcp_session(server("ok"), k_answering_server).value();
    std::lock_guard lock(session->lock);
    ASSERT_TRUE(mcp_request(*session, "tools/call", {{"arguments", Json::object()}, {"name", "echo"}}, {},
                            McpProgress::Asked));
    ASSERT_TRUE(mcp_request(*session, "tools/list", Json::object()));
    const std::vector<Json> received = testing::lines_of(received_path());
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(to_compact(received[2]["params"]), R"({"_meta":{"progressToken":2},"arguments":{},"name":"echo"})");
    EXPECT_EQ(received[2]["id"], 2);
    EXPECT_EQ(to_compact(received[3]["params"]), "{}");
}

TEST_F(McpSessionTest, AServerThatNeverAnswersInitializeIsStopped) {
    const Result<SharedMcpSession> session = ensure_mcp_session(server("silent-init"), k_unanswered_start);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text, "initialize timed out");
    const std::vector<pid_t> pids = recorded_mcp_pids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(testing::process_alive(pids[0]));
    // Nothing was registered: the next use starts it again.
    EXPECT_FALSE(ensure_mcp_session(server("silent-init"), k_unanswered_start));
    EXPECT_EQ(recorded_mcp_pids().size(), 2u);
}

TEST_F(McpSessionTest, AProgramThatCannotStartGivesTheSystemText) {
    McpServerConfig config = server("ok");
    config.command = home.path() + "/no-such-server";
    const Result<SharedMcpSession> session = ensure_mcp_session(config);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text, "spawn failed:No such file or directory");
    EXPECT_TRUE(recorded_mcp_pids().empty());
}

TEST_F(McpSessionTest, ShutdownStopsEveryServerAndDeletesThePidFile) {
    const pid_t first = ensure_mcp_session(server("ok", "one"), k_answering_server).value()->process->pid();
    const pid_t second = ensure_mcp_session(server("ok", "two"), k_answering_server).value()->process->pid();
    shutdown_mcp_servers();
    EXPECT_FALSE(testing::process_alive(first));
    EXPECT_FALSE(testing::process_alive(second));
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
    shutdown_mcp_servers();
}

TEST(McpSessionFiles, WithoutHomeTheFilesBeginAtTheRoot) {
    testing::TempHome home;
    EXPECT_EQ(mcp_pids_path(), home.data_dir() + "/mcp.pids");
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(mcp_pids_path(), "/.kelo/mcp.pids");
}

TEST(McpSessionFiles, TheLogNeedsANonEmptyHome) {
    testing::TempHome home;
    append_mcp_log({{"event", "x"}});
    EXPECT_EQ(testing::lines_of(home.data_dir() + "/mcp.log.jsonl").size(), 1u);
    testing::ScopedEnv empty_home("HOME", "");
    // With "" the log would go to /.kelo at the root: nothing is written.
    const std::string before = read_file("/.kelo/mcp.log.jsonl").value_or("");
    append_mcp_log({{"event", "y"}});
    EXPECT_EQ(read_file("/.kelo/mcp.log.jsonl").value_or(""), before);
}

// Reaping stops the recorded servers of owners that are gone, and only
// processes that still are those servers: the file also lists servers that
// ended long ago, whose pids other programs may hold now.
TEST(McpReaping, StopsTheServersOfGoneOwnersAndSparesEverythingElse) {
    testing::TempHome home;
    const auto start_sleep = [](bool as_server) {
        SpawnOptions spawn{.argv = {"sleep", "30"}};
        if (as_server) spawn.environment.push_back({"KELO_MCP_SERVER", "1"});
        return must(ChildProcess::spawn({.spawn = spawn}));
    };
    const auto start_of = [](pid_t pid) { return std::to_string(process_start(pid).value().ticks); };
    const std::string gone_owner = std::to_string(testing::gone_process_id()) + " 1";
    const std::string self = std::to_string(::getpid()) + " " + std::to_string(own_process_start_ticks());
    // A live Kelo process other than this one.
    const std::unique_ptr<ChildProcess> other_owner = start_sleep(false);
    const std::string other = std::to_string(other_owner->pid()) + " " + start_of(other_owner->pid());

    struct Case {
        const char* desc;
        bool as_server;
        // The line for the server's pid and start.
        std::function<std::string(const std::string& pid, const std::string& start)> line;
        bool stopped;
        bool kept;
    } cases[] = {
        {"an older line of a server", true, [](auto& pid, auto&) { return "  " + pid + "\t"; }, true, false},
        {"an older line of another program", false, [](auto& pid, auto&) { return pid; }, false, false},
        {"a gone owner's server", true, [&](auto& pid, auto& start) { return pid + " " + start + " " + gone_owner; },
         true, false},
        {"a gone owner's server whose pid went to another server", true,
         [&](auto& pid, auto& start) { return pid + " " + start + "0 " + gone_owner; }, false, false},
        {"a gone owner's pid taken by another program", true,
         [&](auto& pid, auto& start) { return pid + " " + start + " " + std::to_string(::getpid()) + " 1"; }, true,
         false},
        {"a server of this process", true, [&](auto& pid, auto& start) { return pid + " " + start + " " + self; },
         false, true},
        {"a server of another live process", true,
         [&](auto& pid, auto& start) { return pid + " " + start + " " + other; }, false, true},
    };
    std::vector<std::unique_ptr<ChildProcess>> processes;
    std::string file = "\n-1\n0\nabc\n1 2 3\n1 2 3 4 5\nx 2 3 4\n99999999999\n";
    std::string kept;
    for (const Case& c : cases) {
        processes.push_back(start_sleep(c.as_server));
        const std::string pid = std::to_string(processes.back()->pid());
        const std::string line = c.line(pid, start_of(processes.back()->pid()));
        file += line + "\n";
        if (c.kept) kept += line + "\n";
    }
    home.write(".kelo/mcp.pids", file);
    // A long grace, so each ends by SIGTERM however busy the machine: the
    // wait ends when they have.
    reap_stale_mcp_servers({.term_grace = 60s});
    for (size_t i = 0; i < processes.size(); ++i) {
        SCOPED_TRACE(cases[i].desc);
        const std::optional<ExitStatus> ended = processes[i]->wait_for(cases[i].stopped ? 5s : 200ms);
        ASSERT_EQ(ended.has_value(), cases[i].stopped);
        if (ended) {
            EXPECT_EQ(ended->code, SIGTERM);
        }
    }
    EXPECT_EQ(home.read(".kelo/mcp.pids"), kept);

    // This process's end removes its own line and leaves the other's.
    shutdown_mcp_servers();
    EXPECT_EQ(home.read(".kelo/mcp.pids"), kept.substr(kept.find('\n') + 1));
    // Without a file there is nothing to do.
    ::unlink((home.data_dir() + "/mcp.pids").c_str());
    reap_stale_mcp_servers();
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
}

// A server that ended when its owner was killed leaves its group behind:
// reaping stops the members that carry the servers' marker and started no
// earlier than the server, and never a member without the marker.
TEST(McpReaping, StopsTheMarkedMembersOfAGoneOwnersServerGroup) {
    testing::TempHome home;
    const std::string gone_owner = std::to_string(testing::gone_process_id()) + " 1";
    const std::string self = std::to_string(::getpid()) + " " + std::to_string(own_process_start_ticks());
    const std::vector<testing::OrphanedMember> members = {
        {.environment = {{"KELO_MCP_SERVER", "1"}}},
        {.environment = {{"KELO_MCP_SERVER", std::nullopt}}},
    };
    struct Case {
        const char* desc;
        // The line for the group's id, its leader's start and its newest member's start.
        std::function<std::string(const std::string& group, uint64_t leader, uint64_t newest)> line;
        bool stopped;
        bool kept = false;
    } cases[] = {
        {"a gone owner's server", [&](auto& group, uint64_t leader, uint64_t) {
             return group + " " + std::to_string(leader) + " " + gone_owner; }, true},
        {"an older line", [](auto& group, uint64_t, uint64_t) { return group; }, true},
        {"a server that started after every member: the id passed on",
         [&](auto& group, uint64_t, uint64_t newest) { return group + " " + std::to_string(newest + 1) + " " + gone_owner; },
         false},
        {"a live owner's server", [&](auto& group, uint64_t leader, uint64_t) {
             return group + " " + std::to_string(leader) + " " + self; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::OrphanedGroup orphaned(members);
        const uint64_t newest =
            std::max(process_start(orphaned.member(0)).value().ticks, process_start(orphaned.member(1)).value().ticks);
        const std::string line = c.line(std::to_string(orphaned.group()), orphaned.leader_start(), newest);
        home.write(".kelo/mcp.pids", line + "\n");
        // A long grace: the wait ends when the members have.
        reap_stale_mcp_servers({.term_grace = 60s});
        EXPECT_EQ(testing::wait_until_gone(orphaned.member(0), c.stopped ? 10s : 200ms), c.stopped);
        EXPECT_EQ(orphaned.was_asked_to_end(0), c.stopped);
        EXPECT_TRUE(testing::process_alive(orphaned.member(1)));
        EXPECT_FALSE(orphaned.was_asked_to_end(1));
        EXPECT_EQ(home.read(".kelo/mcp.pids"), c.kept ? std::optional(line + "\n") : std::nullopt);
    }
}

// A recorded server's pid now leading another group (of servers, even)
// means the group recorded has ended: nothing of the new one is signalled.
TEST(McpReaping, AServersPidHeldByALaterProcessSparesThatProcessesGroup) {
    testing::TempHome home;
    SpawnOptions spawn{.argv = {"sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $!; exec sleep 30"}};
    spawn.environment.push_back({"KELO_MCP_SERVER", "1"});
    const std::unique_ptr<ChildProcess> leader = must(ChildProcess::spawn({.spawn = spawn}));
    const LineRead line = leader->read_line(20s);
    ASSERT_EQ(line.status, LineStatus::Line);
    const pid_t member = std::stoi(line.line);
    const uint64_t start = process_start(leader->pid()).value().ticks;
    ASSERT_GT(start, 0u);
    // Recorded before this leader started, by an owner that is gone.
    home.write(".kelo/mcp.pids", std::to_string(leader->pid()) + " " + std::to_string(start - 1) + " " +
                                     std::to_string(testing::gone_process_id()) + " 1\n");
    reap_stale_mcp_servers();
    EXPECT_FALSE(leader->wait_for(200ms).has_value());
    EXPECT_TRUE(testing::process_alive(member));
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
}

TEST(McpReaping, AServerLeftByAKilledHeadlessRunIsStoppedAtTheNextStart) {
    testing::TempHome home;
    testing::write_mcp_config(Json::array({fake_mcp_entry("Fake", "linger")}));
    pid_t server = 0;
    {
        testing::HeadlessProcess kelo;
        const Json listed = kelo.call({{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools.list"}});
        ASSERT_EQ(recorded_mcp_pids().size(), 1u) << to_compact(listed);
        server = recorded_mcp_pids()[0];
        // Killed, it cannot stop its server; the server outlives its input.
        ::kill(kelo.pid(), SIGKILL);
    }
    EXPECT_FALSE(testing::wait_until_gone(server, 500ms));
    testing::HeadlessProcess next;
    EXPECT_TRUE(testing::wait_until_gone(server));
    EXPECT_TRUE(next.finish());
}

} // namespace
} // namespace kelo
