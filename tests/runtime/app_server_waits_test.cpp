// The headless program against outside parties that never finish: an MCP
// server that keeps reporting progress, one that never answers, an observer
// program that never ends, an opener that never exits. A thread.run waiting on one answers -32010 at its
// deadline, the party is stopped, and the next thread.run in the same
// process works.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "support/fake_path.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/hung_program.h"
#include "support/mcp_servers.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char k_key[] = "sk-headless-waits-key";

Json call_event(const std::string& name, const std::string& arguments) {
    return testing::delta_event(
        {{"tool_calls", Json::array({Json{{"index", 0},
                                          {"id", "call-1"},
                                          {"function", {{"name", name}, {"arguments", arguments}}}}})}});
}

Json run(testing::HeadlessProcess& server, const Json& params, int id) {
    // Generous: the next turn may start an MCP server anew before its model is asked.
    return server.call({{"id", id}, {"method", "thread.run"}, {"params", params}}, 120s);
}

TEST(HeadlessWaits, ATurnWaitingOnAPartyThatNeverFinishesEndsAtItsDeadline) {
    enum class Party { Mcp, Observer, Opener };
    struct Case {
        const char* desc;
        Party party;
        const char* mcp_mode;  // for an MCP server
        const char* tool;
        const char* arguments;
    } cases[] = {
        {"an MCP server that reports progress without end", Party::Mcp, "progress-call", "mcp__fake__echo", "{}"},
        {"an MCP server that never answers", Party::Mcp, "slow-call", "mcp__fake__echo", "{}"},
        {"an observer program that never ends", Party::Observer, nullptr, "browser_observe", R"({"query":"kelo"})"},
        {"an opener that never exits", Party::Opener, nullptr, "open_url", R"({"url":"https://example.com/"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        testing::FakeProvider model{k_key};
        testing::FakePath fakes;
        std::optional<testing::HungProgram> observer;
        std::optional<testing::HungProgram> opener;
        if (c.party == Party::Mcp) testing::write_mcp_config(Json::array({testing::fake_mcp_entry("Fake", c.mcp_mode)}));
        if (c.party == Party::Observer) observer.emplace(fakes, "python3");
        if (c.party == Party::Opener) opener.emplace(fakes, "xdg-open");
        model.answer({call_event(c.tool, c.arguments)});

        testing::HeadlessProcess server;
        // The MCP server starts and is listed here, so the turn's timing is its own.
        ASSERT_TRUE(server.call({{"id", 0}, {"method", "tools.list"}}, 120s)["result"]["tools"].is_array());
        const Clock::time_point started = Clock::now();
        const Json response = run(server, {{"prompt", "等一个不会结束的调用"}, {"timeout_ms", 2000}}, 1);
        const auto elapsed = Clock::now() - started;
        EXPECT_EQ(response["error"], (Json{{"code", -32010}, {"message", "thread.run timed out after 2000ms"}}));
        EXPECT_GE(elapsed, 2000ms);
        // The parties' own limits (the opener's 10 s is the shortest) would end it later.
        EXPECT_LT(elapsed, k_open_time_limit);
        ASSERT_EQ(model.requests().size(), 1u);

        // The party is stopped with its turn.
        if (c.party == Party::Mcp) {
            ASSERT_EQ(testing::recorded_mcp_pids().size(), 1u);
            EXPECT_TRUE(testing::wait_until_gone(testing::recorded_mcp_pids()[0], 5s));
        } else if (c.party == Party::Observer) {
            const std::optional<pid_t> child = observer->child();
            ASSERT_TRUE(child);
            EXPECT_TRUE(testing::becomes_gone(*child, 5s));
        } else {
            const std::vector<pid_t> pids = opener->pids();
            ASSERT_EQ(pids.size(), 2u) << "the opener did not start";
            for (pid_t pid : pids) EXPECT_TRUE(testing::becomes_gone(pid, 5s)) << pid;
        }

        model.answer({testing::text_event("下一个")});
        const Json next = run(server, {{"prompt", "下一个问题"}}, 2);
        EXPECT_EQ(next["result"]["reply"], "下一个") << to_compact(next);

        const Clock::time_point closing = Clock::now();
        const std::optional<ExitStatus> status = server.finish();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success());
        EXPECT_LT(Clock::now() - closing, 5s);
    }
}

// A browser MCP server that waits on a page when its turn's deadline comes
// is stopped with the turn, and the next turn's first call starts a fresh
// one. Before, the stopped server stayed registered: under load, the next
// turn's call was written to it while it died and failed with "tools/call
// disconnected". Run beside other copies of itself, the load comes too.
TEST(HeadlessWaits, ABrowserServerStoppedAtATurnsDeadlineIsStartedAnewForTheNextCall) {
    testing::TempHome home;
    testing::FakeProvider model{k_key};
    testing::write_mcp_config(Json::array({testing::fake_mcp_entry("Browser", "browser")}));
    testing::HeadlessProcess server;
    ASSERT_TRUE(server.call({{"id", 0}, {"method", "tools.list"}}, 120s)["result"]["tools"].is_array());
    ASSERT_EQ(testing::recorded_mcp_pids().size(), 1u);
    const pid_t stopped = testing::recorded_mcp_pids()[0];

    model.answer({call_event("mcp__browser__browser_wait_for", R"({"text":"Done"})")});
    const Json waited = run(server, {{"prompt", "等页面上出现 Done"}, {"timeout_ms", 2000}}, 1);
    EXPECT_EQ(waited["error"], (Json{{"code", -32010}, {"message", "thread.run timed out after 2000ms"}}));

    model.answer({call_event("mcp__browser__browser_snapshot", "{}")});
    model.answer({testing::text_event("页面读到了")});
    const Json next = run(server, {{"prompt", "页面上现在是什么"}}, 2);
    EXPECT_EQ(next["result"]["reply"], "页面读到了") << to_compact(next);
    ASSERT_EQ(model.requests().size(), 3u);
    const Json sent = model.sent_messages(2);
    ASSERT_TRUE(sent.is_array() && !sent.empty());
    const Json& answer = sent.back();
    EXPECT_EQ(answer.value("role", ""), "tool");
    const std::vector<pid_t> pids = testing::recorded_mcp_pids();
    ASSERT_EQ(pids.size(), 2u) << "no fresh server for the call: " << to_compact(answer);
    EXPECT_NE(pids[1], stopped);
    EXPECT_EQ(answer.value("content", ""), "mcp_tool_result:status=ok;server=Browser;tool=browser_snapshot;transport=stdio;"
                                           "trust=trusted;server_sandboxed=false\npage of server " +
                                               std::to_string(pids[1]));
    EXPECT_TRUE(testing::wait_until_gone(stopped, 5s));

    const std::optional<ExitStatus> status = server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

} // namespace
} // namespace kelo
