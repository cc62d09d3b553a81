// Two real headless Kelo processes on one data folder, each with MCP
// servers: neither one's start or end touches the other's live servers, and
// the servers of a process that was killed are still stopped at the next
// start.
#include <signal.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process_start.h"
#include "support/headless_process.h"
#include "support/helper_mcp_server.h"
#include "support/mcp_servers.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::RecordedMcpServer;
using testing::recorded_mcp_servers;

// Lists the tools, which starts the configured server when the process has
// none running; answers the process's recorded server.
pid_t list_tools(testing::HeadlessProcess& kelo, int id) {
    const Json response = kelo.call({{"id", id}, {"method", "tools.list"}}, 120s);
    EXPECT_TRUE(response["result"]["tools"].is_array()) << to_compact(response).substr(0, 300);
    for (const RecordedMcpServer& recorded : recorded_mcp_servers())
        if (recorded.owner == kelo.pid()) return recorded.server;
    ADD_FAILURE() << "no server recorded for " << kelo.pid();
    return 0;
}

class McpServersOfTwoProcesses : public ::testing::Test {
protected:
    // "linger" outlives its input: only a stop signal ends it.
    void SetUp() override { testing::write_mcp_config(Json::array({testing::fake_mcp_entry("Fake", "linger")})); }

    testing::TempHome home;
};

TEST_F(McpServersOfTwoProcesses, EachKeepsItsLiveServersThroughTheOthersStartAndEnd) {
    testing::HeadlessProcess first;
    const pid_t first_server = list_tools(first, 1);

    testing::HeadlessProcess second;
    const pid_t second_server = list_tools(second, 1);
    EXPECT_TRUE(testing::process_alive(first_server)) << "the second start stopped the first one's server";
    EXPECT_EQ(recorded_mcp_servers(), (std::vector<RecordedMcpServer>{{first_server, first.pid()},
                                                                       {second_server, second.pid()}}));

    EXPECT_TRUE(second.finish());
    EXPECT_TRUE(testing::wait_until_gone(second_server));
    EXPECT_TRUE(testing::process_alive(first_server)) << "the second end stopped the first one's server";
    EXPECT_EQ(recorded_mcp_servers(), (std::vector<RecordedMcpServer>{{first_server, first.pid()}}));

    // Still the same session: listing again starts nothing.
    EXPECT_EQ(list_tools(first, 2), first_server);
    EXPECT_EQ(recorded_mcp_servers().size(), 1u);
    EXPECT_TRUE(first.finish());
    EXPECT_TRUE(testing::wait_until_gone(first_server));
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
}

TEST_F(McpServersOfTwoProcesses, AKilledProcessesServerIsStoppedAtTheNextStartBesideALiveOnesServer) {
    testing::HeadlessProcess live;
    const pid_t live_server = list_tools(live, 1);
    pid_t left_server = 0;
    {
        testing::HeadlessProcess killed;
        left_server = list_tools(killed, 1);
        ::kill(killed.pid(), SIGKILL);
    }
    EXPECT_FALSE(testing::wait_until_gone(left_server, 500ms));

    testing::HeadlessProcess next;
    EXPECT_EQ(next.call({{"id", 1}, {"method", "initialize"}})["result"]["server"], "kelo-app");
    EXPECT_TRUE(testing::wait_until_gone(left_server));
    EXPECT_TRUE(testing::process_alive(live_server));
    EXPECT_EQ(recorded_mcp_servers(), (std::vector<RecordedMcpServer>{{live_server, live.pid()}}));
    EXPECT_TRUE(next.finish());
    EXPECT_TRUE(live.finish());
    EXPECT_TRUE(testing::wait_until_gone(live_server));
}

// A server that ends with its input once its Kelo is killed may leave the
// helpers it started (npx wrappers and browsers do): the next start stops
// what of its group carries the servers' marker, and nothing else.
TEST(McpServerGroups, AKilledProcessesServerLeavesNoHelperAfterTheNextStartAndAStrangerIsSpared) {
    testing::TempHome home;
    testing::HelperMcpServer helped;
    testing::write_mcp_config(Json::array({helped.entry()}));
    std::optional<testing::HelperMcpServer::Pids> pids;
    {
        testing::HeadlessProcess killed;
        const Json listed = killed.call({{"id", 1}, {"method", "tools.list"}}, 120s);
        ASSERT_TRUE(listed["result"]["tools"].is_array()) << to_compact(listed).substr(0, 300);
        pids = helped.pids();
        ASSERT_TRUE(pids);
        EXPECT_EQ(recorded_mcp_servers(), (std::vector<RecordedMcpServer>{{pids->server, killed.pid()}}));
        ::kill(killed.pid(), SIGKILL);
    }
    // The server ends with its input; its helpers live on in its group.
    EXPECT_TRUE(testing::wait_until_gone(pids->server));
    ASSERT_TRUE(testing::process_alive(pids->helper));
    EXPECT_EQ(process_start(pids->helper).value().group, pids->server);
    EXPECT_EQ(process_start(pids->stranger).value().group, pids->server);

    testing::HeadlessProcess next;
    EXPECT_EQ(next.call({{"id", 1}, {"method", "initialize"}})["result"]["server"], "kelo-app");
    EXPECT_TRUE(testing::wait_until_gone(pids->helper));
    EXPECT_TRUE(testing::process_alive(pids->stranger)) << "a process without the servers' marker was signalled";
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
    EXPECT_TRUE(next.finish());
}

// A server that ended by itself may have left a helper in its group: the
// group goes with the session, when the next use finds the server gone and
// at the end.
TEST(McpServerGroups, AServersGroupGoesWithItsSessionAlsoWhenTheServerEndedFirst) {
    testing::TempHome home;
    testing::HelperMcpServer helped;
    testing::write_mcp_config(Json::array({helped.entry()}));
    testing::HeadlessProcess kelo;
    EXPECT_TRUE(kelo.call({{"id", 1}, {"method", "tools.list"}}, 120s)["result"]["tools"].is_array());
    const std::optional<testing::HelperMcpServer::Pids> first = helped.pids();
    ASSERT_TRUE(first);
    ::kill(first->server, SIGKILL);
    EXPECT_TRUE(testing::wait_until_gone(first->server));
    EXPECT_TRUE(testing::process_alive(first->helper));

    // The next listing finds the server ended and starts another.
    EXPECT_TRUE(kelo.call({{"id", 2}, {"method", "tools.list"}}, 120s)["result"]["tools"].is_array());
    const std::optional<testing::HelperMcpServer::Pids> second = helped.pids(60s, first->server);
    ASSERT_TRUE(second);
    EXPECT_TRUE(testing::wait_until_gone(first->helper));
    EXPECT_TRUE(testing::wait_until_gone(first->stranger));
    EXPECT_TRUE(testing::process_alive(second->helper));

    EXPECT_TRUE(kelo.finish());
    EXPECT_TRUE(testing::wait_until_gone(second->helper));
    EXPECT_TRUE(testing::wait_until_gone(second->stranger));
}

} // namespace
} // namespace kelo
