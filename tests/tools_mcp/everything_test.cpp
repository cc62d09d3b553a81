// The MCP client against a real peer, @modelcontextprotocol/server-everything,
// which the mcp_peer fixture installs into the build folder.
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/mcp_servers.h"
#include "support/temp_home.h"
#include "tools/mcp.h"
#include "tools/tool_catalogue.h"

namespace kelo {
namespace {

using testing::recorded_mcp_pids;

// The whole first line of a successful echo result, newline included. Tests append the server's
// text to it and compare complete strings, so a change to the order or value of any field fails
// them.
const std::string k_echo_header =
    "mcp_tool_result:status=ok;server=everything;tool=echo;transport=stdio;trust=trusted;server_sandboxed=false\n";

// Each test writes its own MCP configuration and then drives the client, in this process or, in
// the first test, through a separate headless one. The recorded pids show how many server
// processes that took, which is how the tests tell a reused server from a restarted one.
class Everything : public ::testing::Test {
protected:
    // Without an installed peer, GTEST_SKIP returns from here and the test body does not run, so
    // no test sees an empty script path.
    void SetUp() override {
        const testing::PeerLocation peer = testing::everything_peer();
        if (!peer.script) GTEST_SKIP() << peer.skip_reason;
        script = *peer.script;
    }
    // Servers started by calls in this process outlive those calls, so they are stopped here,
    // before the members below are destroyed.
    void TearDown() override { shutdown_mcp_servers(); }

    testing::TempHome home;
    testing::ScopedEnv guardian_limit{"KELO_GUARDIAN_TIMEOUT_MS", "3000"};
    std::string script;
};

TEST_F(Everything, HeadlessToolsListOffersItsToolsAfterTheBuiltinsUntilInputEnds) {
    testing::write_mcp_config(Json::array({testing::everything_entry(script)}));
    testing::HeadlessProcess kelo;
    const Json response = kelo.call({{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools.list"}});
    const Json& tools = response["result"]["tools"];
    const Json builtins = builtin_tool_definitions();
    // The list is the builtins followed by the peer's 13 tools. A wrong size stops the test,
    // because the indexing below relies on it. The 13 belongs to the installed peer and appears in
    // the next test too.
    ASSERT_EQ(tools.size(), builtins.size() + 13) << to_compact(response).substr(0, 400);
    for (size_t i = 0; i < builtins.size(); ++i) EXPECT_EQ(tools[i], builtins[i]);
    const Json& echo = tools[builtins.size()]["function"];
    EXPECT_EQ(echo["name"], "mcp__everything__echo");
    EXPECT_EQ(echo["description"], "[External MCP:everything trust=trusted] Echoes back the input string");
    EXPECT_EQ(echo["parameters"]["properties"]["message"]["type"], "string");
    for (size_t i = builtins.size(); i < tools.size(); ++i) {
        const std::string description = tools[i]["function"]["description"].get<std::string>();
        EXPECT_TRUE(description.starts_with("[External MCP:everything trust=trusted] ")) << description;
    }

    // One server process for two builds.
    kelo.call({{"id", 2}, {"jsonrpc", "2.0"}, {"method", "tools.list"}});
    // Read while the server still runs, so that the same pid can be checked for being gone once
    // the headless process has finished.
    const std::vector<pid_t> pids = recorded_mcp_pids();
    ASSERT_EQ(pids.size(), 1u);
    const std::optional<ExitStatus> status = kelo.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_FALSE(testing::process_alive(pids[0]));
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
}

TEST_F(Everything, CallsReachTheServerWithItsEnvironmentAndComeBackAsText) {
    // Ours, not the server's: its get-env tool would hand it to the model.
    const testing::ScopedEnv provider_key("DEEPSEEK_API_KEY", "sk-kelo-own-key");
    Json entry = testing::everything_entry(script);
    // This variable must reach the server together with the client's own KELO_MCP_SERVER, while
    // the provider key set above must not. Its non-ASCII value also has to survive the trip there
    // and back.
    entry["env"] = {{"KELO_PEER_PROBE", "探针"}};
    testing::write_mcp_config(Json::array({entry}));
    ASSERT_EQ(mcp_tool_definitions().size(), 13u);

    EXPECT_EQ(call_mcp_tool("mcp__everything__echo", {{"message", "你好"}}), k_echo_header + "Echo: 你好");

    const std::string env = call_mcp_tool("mcp__everything__get-env", Json::object());
    EXPECT_NE(env.find(R"("KELO_PEER_PROBE": "探针")"), std::string::npos) << env;
    EXPECT_NE(env.find(R"("KELO_MCP_SERVER": "1")"), std::string::npos) << env;
    EXPECT_EQ(env.find("DEEPSEEK_API_KEY"), std::string::npos) << env;

    // The image item is named, not passed on; the texts around it stay.
    const std::string image = call_mcp_tool("mcp__everything__get-tiny-image", Json::object());
    // Four lines are expected: the result header at index 0, then text, placeholder and text.
    const std::vector<std::string> lines = testing::output_lines(image + "\n");
    ASSERT_EQ(lines.size(), 4u) << image.substr(0, 300);
    EXPECT_EQ(lines[1], "Here's the image you requested:");
    EXPECT_TRUE(lines[2].starts_with("[image omitted: image/png, ") && lines[2].ends_with(" bytes]")) << lines[2];
    // The prefix and suffix alone would also accept a size of 0.
    EXPECT_NE(lines[2], "[image omitted: image/png, 0 bytes]");
    EXPECT_EQ(lines[3], "The image above is the MCP logo.");

    // An unknown tool name comes back as an error result in the usual header form. The rest of the
    // text is left unchecked.
    EXPECT_TRUE(call_mcp_tool("mcp__everything__nope", Json::object())
                    .starts_with("mcp_tool_result:status=error;server=everything;tool=nope;"));
    // Two builds and the calls shared one process.
    ASSERT_EQ(mcp_tool_definitions().size(), 13u);
    EXPECT_EQ(recorded_mcp_pids().size(), 1u);
}

// The peer reports progress on a long operation only when the call asks for
// it; its reports keep the call alive past many reply waits.
TEST_F(Everything, ALongOperationReportingProgressOutlastsTheReplyWait) {
    testing::write_mcp_config(Json::array({testing::everything_entry(script)}));
    // A step every 0.2 s against a wait of 2 s: a loaded machine that delays
    // one notification by ten steps still keeps the call, and the whole
    // operation lasts three waits.
    const McpClientOptions short_reply_wait{.start_wait = std::chrono::seconds(60), .reply_wait = std::chrono::seconds(2)};
    EXPECT_EQ(call_mcp_tool("mcp__everything__trigger-long-running-operation", {{"duration", 6}, {"steps", 30}}, {},
                            short_reply_wait),
              "mcp_tool_result:status=ok;server=everything;tool=trigger-long-running-operation;transport=stdio;"
              "trust=trusted;server_sandboxed=false\nLong running operation completed. Duration: 6 seconds, Steps: 30.");
    // A second pid would mean that the long call had cost a server restart.
    EXPECT_EQ(recorded_mcp_pids().size(), 1u);
}

TEST_F(Everything, ConsentFollowsTrustAndTheRiskyWords) {
    testing::write_mcp_config(Json::array({testing::everything_entry(script),
                                           testing::everything_entry(script, "asker", "ask")}));
    const std::string consent = "mcp_tool_requires_confirmation:";
    // Two reasons to ask: the first two tools belong to the trusted server but have risky names,
    // while the third is the harmless echo on a server with trust "ask".
    for (const char* tool : {"mcp__everything__toggle-simulated-logging", "mcp__everything__gzip-file-as-resource",
                             "mcp__asker__echo"}) {
        SCOPED_TRACE(tool);
        EXPECT_TRUE(mcp_tool_needs_confirmation(tool));
        EXPECT_TRUE(call_mcp_tool(tool, {{"message", "x"}}).starts_with(consent));
    }
    // Refused calls must not even start a server. This has to be checked before the first
    // permitted call below, which records a pid.
    EXPECT_TRUE(recorded_mcp_pids().empty());
    EXPECT_FALSE(mcp_tool_needs_confirmation("mcp__everything__echo"));
    EXPECT_EQ(call_mcp_tool("mcp__everything__echo", {{"message", "a"}}), k_echo_header + "Echo: a");
    // The __kelo_confirmed argument lets through the same tool that was refused in the loop.
    EXPECT_EQ(call_mcp_tool("mcp__asker__echo", {{"message", "b"}, {"__kelo_confirmed", true}}),
              "mcp_tool_result:status=ok;server=asker;tool=echo;transport=stdio;trust=ask;server_sandboxed=false\nEcho: b");
    EXPECT_TRUE(call_mcp_tool("mcp__everything__toggle-simulated-logging", {{"__kelo_confirmed", true}})
                    .starts_with("mcp_tool_result:status=ok;"));
}

TEST_F(Everything, AChangedConfigurationOrADeadServerStartsItAnew) {
    Json entry = testing::everything_entry(script);
    testing::write_mcp_config(Json::array({entry}));
    ASSERT_EQ(call_mcp_tool("mcp__everything__echo", {{"message", "1"}}), k_echo_header + "Echo: 1");
    const pid_t first = recorded_mcp_pids().at(0);

    // One more argument makes the entry differ from the one the running server was started with,
    // and the peer still answers over stdio.
    entry["args"].push_back("stdio");
    testing::write_mcp_config(Json::array({entry}));
    ASSERT_EQ(call_mcp_tool("mcp__everything__echo", {{"message", "2"}}), k_echo_header + "Echo: 2");
    // The record keeps ended servers, so it grows by one per start: 1 pid after the first call, 2
    // after the changed entry, 3 after the kill.
    ASSERT_EQ(recorded_mcp_pids().size(), 2u);
    // The replaced server has to end, not run on beside its successor.
    EXPECT_TRUE(testing::wait_until_gone(first));

    const pid_t second = recorded_mcp_pids().at(1);
    ::kill(second, SIGKILL);
    // The next call must meet a server that is already dead; without this wait it could race with
    // the kill.
    ASSERT_TRUE(testing::wait_until_gone(second));
    // The caller sees an ordinary reply: the restart happens within the call, with no error to
    // handle first.
    EXPECT_EQ(call_mcp_tool("mcp__everything__echo", {{"message", "3"}}), k_echo_header + "Echo: 3");
    EXPECT_EQ(recorded_mcp_pids().size(), 3u);
}

} // namespace
} // namespace kelo
