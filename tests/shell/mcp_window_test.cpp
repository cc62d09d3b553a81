// The window program beside a headless server on one data folder, on a
// private X server: each keeps its MCP servers through the other's start and
// end, and the window's servers are stopped by the start after it was killed.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_port_turn.h"
#include "support/fake_engine.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/mcp_servers.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kelo {
namespace {

// Other runs of the suite use the same port.
const ::testing::Environment* const k_engine_port_turn = testing::wait_for_the_engine_port_turn();

using namespace std::chrono_literals;
using testing::RecordedMcpServer;
using testing::recorded_mcp_servers;

constexpr char k_title[] = "Kelo";

// The server recorded for `owner`, or none.
std::optional<pid_t> server_of(pid_t owner) {
    for (const RecordedMcpServer& recorded : recorded_mcp_servers())
        if (recorded.owner == owner) return recorded.server;
    return std::nullopt;
}

TEST(McpWindowBesideHeadless, EachKeepsItsServersThroughTheOthersStartAndEnd) {
    testing::TempHome home;
    testing::FakeProvider model;
    model.answer({testing::text_event("好")});
    testing::XvfbDisplay display;
    testing::FakeEngineFolder engine;
    // "linger" outlives its input: only a stop signal ends it.
    testing::write_mcp_config(Json::array({testing::fake_mcp_entry("Fake", "linger")}));

    testing::HeadlessProcess headless;
    ASSERT_TRUE(headless.call({{"id", 1}, {"method", "tools.list"}}, 120s)["result"]["tools"].is_array());
    const std::optional<pid_t> headless_server = server_of(headless.pid());
    ASSERT_TRUE(headless_server);

    testing::HeadlessProcess window({}, {
                                            {.name = "DISPLAY", .value = display.name()},
                                            {.name = "NO_AT_BRIDGE", .value = "1"},
                                            {.name = "KELO_MEMORY_AUTO", .value = "0"},
                                            {.name = "KELO_ENGINE_DIR", .value = engine.path()},
                                            {.name = "XDG_CACHE_HOME", .value = home.path() + "/.cache"},
                                            {.name = "XDG_DATA_HOME", .value = home.path() + "/.local/share"},
                                            {.name = "XDG_CONFIG_HOME", .value = home.path() + "/.config"},
                                            {.name = "XDG_RUNTIME_DIR"},
                                        });
    const std::optional<std::string> shown = display.wait_for_window(k_title, false, testing::k_start_patience);
    ASSERT_TRUE(shown) << "no window named Kelo; the program's stderr: " << ::testing::PrintToString(window.stderr_lines());
    // The engine starts last in set-up: the window's reaping is done.
    ASSERT_TRUE(engine.wait_for_start(testing::k_start_patience));
    EXPECT_TRUE(testing::process_alive(*headless_server)) << "the window's start stopped the headless server's server";

    // A prompt makes the window list its tools, which starts its own server.
    std::optional<pid_t> window_server;
    for (int press = 0; press < 3 && model.request_count() == 0; ++press) {
        ASSERT_TRUE(display.xdotool({"key", "alt+space"}));
        if (!display.wait_for_window(k_title, true, 20s)) continue;
        ASSERT_TRUE(testing::eventually([&] { return display.focused_window() == *shown; }, 30s));
        ASSERT_TRUE(display.xdotool({"type", "--delay", "20", "hello"}));
        ASSERT_TRUE(display.xdotool({"key", "Return"}));
        (void)testing::eventually([&] { return model.request_count() > 0; }, 60s);
    }
    ASSERT_EQ(model.request_count(), 1u) << ::testing::PrintToString(window.stderr_lines());
    window_server = server_of(window.pid());
    ASSERT_TRUE(window_server) << "the window recorded no server";

    EXPECT_TRUE(headless.finish());
    EXPECT_TRUE(testing::wait_until_gone(*headless_server));
    EXPECT_TRUE(testing::process_alive(*window_server)) << "the headless end stopped the window's server";
    {
        testing::HeadlessProcess another;
        EXPECT_EQ(another.call({{"id", 1}, {"method", "initialize"}})["result"]["server"], "kelo-app");
        EXPECT_TRUE(another.finish());
    }
    EXPECT_TRUE(testing::process_alive(*window_server)) << "another headless run stopped the window's server";
    EXPECT_EQ(recorded_mcp_servers(), (std::vector<RecordedMcpServer>{{*window_server, window.pid()}}));

    // The window has no shutdown of its own: the next start after it stops its server.
    ::kill(window.pid(), SIGKILL);
    EXPECT_FALSE(testing::wait_until_gone(*window_server, 500ms));
    testing::HeadlessProcess next;
    EXPECT_EQ(next.call({{"id", 1}, {"method", "initialize"}})["result"]["server"], "kelo-app");
    EXPECT_TRUE(testing::wait_until_gone(*window_server));
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
    EXPECT_TRUE(next.finish());
}

} // namespace
} // namespace kelo
