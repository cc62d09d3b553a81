/*
 * Runs the program as a child process with one JSON-RPC request and tells from its exit status and
 * two output streams which road it took. A headless run answers the request on standard output.
 * The window road has no display here, so it ends with code 1 and a single line on standard error.
 */
#include "app/run.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// The window road without a display: the window program starts and gives up
// with one line.
TEST(Run, TakesTheHeadlessRoadOnlyWhenBothSwitchesArePresent) {
    testing::TempHome home;
    const std::string request = "{\"id\":1,\"method\":\"initialize\"}\n";
    struct Case {
        const char* desc;
        std::vector<std::string> arguments;
        bool headless;
    } cases[] = {
        {"both switches", {"--headless", "--stdio"}, true},
        {"reversed", {"--stdio", "--headless"}, true},
        {"other arguments around them", {"x", "--stdio", "-v", "--headless", "y"}, true},
        {"a switch given twice", {"--headless", "--headless", "--stdio", "--stdio"}, true},
        {"no arguments", {}, false},
        {"only --headless", {"--headless"}, false},
        {"only --stdio", {"--stdio"}, false},
        {"switches must be whole arguments", {"--headless=1", "--stdio"}, false},
        {"switches compare case", {"--HEADLESS", "--stdio"}, false},
        {"one argument holding both", {"--headless --stdio"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The same request goes in on both roads, so the arguments alone decide the outcome.
        const testing::HeadlessRun run = testing::run_headless(request, c.arguments, {{.name = "DISPLAY"}});
        if (c.headless) {
            EXPECT_TRUE(run.status.success());
            // Only the start of the answer is compared, so what the result holds can change
            // without breaking this test.
            EXPECT_TRUE(run.standard_output.starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{")) << run.standard_output;
            EXPECT_EQ(run.standard_error, "");
        } else {
            EXPECT_EQ(run.status.kind, ExitKind::Exited);
            EXPECT_EQ(run.status.code, 1);
            EXPECT_EQ(run.standard_output, "");
            const std::vector<std::string> lines = testing::output_lines(run.standard_error);
            // This has to be fatal, because the checks below index lines[0].
            ASSERT_EQ(lines.size(), 1u) << run.standard_error;
            EXPECT_TRUE(lines[0].starts_with("启动 Kelo 失败: ")) << lines[0];
            EXPECT_NE(lines[0].find("DISPLAY"), std::string::npos) << lines[0];
        }
    }
}

} // namespace
} // namespace kelo
