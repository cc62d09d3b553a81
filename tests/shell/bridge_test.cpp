// A test page in the real window program, through the real bridge: calls
// and their answers, rejections as bare texts, events from another thread
// ahead of the settle, the window's resize notification, and the page
// staying when it tries to leave.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/child_process.h"
#include "support/engine_port_turn.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

namespace kelo {
namespace {

// Other runs of the suite use the same port.
const ::testing::Environment* const k_engine_port_turn = testing::wait_for_the_engine_port_turn();

using namespace std::chrono_literals;

TEST(Bridge, TheTestPageReachesTheProgramAndStays) {
    testing::TempHome home;
    testing::XvfbDisplay display;
    Result<std::unique_ptr<ChildProcess>> host = ChildProcess::spawn({
        .spawn = {.argv = {KELO_BRIDGE_HOST},
                  .environment = {{.name = "DISPLAY", .value = display.name()},
                                  {.name = "NO_AT_BRIDGE", .value = "1"},
                                  {.name = "XDG_CACHE_HOME", .value = home.path() + "/.cache"},
                                  {.name = "XDG_DATA_HOME", .value = home.path() + "/.local/share"},
                                  {.name = "XDG_CONFIG_HOME", .value = home.path() + "/.config"},
                                  {.name = "XDG_RUNTIME_DIR"}}},
    });
    ASSERT_TRUE(host) << host.error().text;
    const LineRead line = (*host)->read_line(60s);
    ASSERT_EQ(line.status, LineStatus::Line) << "the page sent no report";
    const Result<Json> parsed = parse_json(line.line);
    ASSERT_TRUE(parsed) << line.line;
    const Json& report = *parsed;
    ASSERT_FALSE(report.contains("failure")) << report.dump();

    EXPECT_EQ(report["frozen"], true);
    EXPECT_EQ(report["replaceable"], false);
    // Quotes, a backslash, line and paragraph separators and an emoji both ways.
    EXPECT_EQ(report["echo"], "中文「引号」\"quotes\" \\ back\u2028line\u2029para 😀 ");
    EXPECT_EQ(report["page_text"], "桥接测试");

    EXPECT_EQ(report["capture"], Json({{"text", "截图 OCR 当前仅支持 macOS; Windows 版会在后续接入系统截图/OCR。"},
                                       {"type", "string"}}));
    EXPECT_EQ(report["unknown"], Json({{"text", "Command Ask not found"}, {"type", "string"}}));
    EXPECT_EQ(report["bad_args"],
              Json({{"text", "invalid args `prompt` for command `ask`: invalid type: integer `5`, expected a string"},
                    {"type", "string"}}));

    EXPECT_EQ(report["burst"], Json({{"in_order", true}, {"seen_at_settle", 200}, {"settled", 200}}));
    EXPECT_EQ(report["seen_after_unlisten"], 200);

    EXPECT_EQ(report["direct_resize"], nullptr);
    EXPECT_EQ(report["last_size"], Json({{"height", 200}, {"width", 600}}));

    EXPECT_EQ(report["location"], "kelo://app/index.html");
}

} // namespace
} // namespace kelo
