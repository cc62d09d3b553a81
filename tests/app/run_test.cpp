#include "app/run.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/headless_process.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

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
        const testing::HeadlessRun run = testing::run_headless(request, c.arguments);
        if (c.headless) {
            EXPECT_TRUE(run.status.success());
            EXPECT_TRUE(run.standard_output.starts_with("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{")) << run.standard_output;
            EXPECT_EQ(run.standard_error, "");
        } else {
            EXPECT_FALSE(run.status.success());
            EXPECT_EQ(run.standard_output, "");
            const std::vector<std::string> hint = testing::output_lines(run.standard_error);
            ASSERT_EQ(hint.size(), 1u) << run.standard_error;
            EXPECT_NE(hint[0].find("--headless --stdio"), std::string::npos);
        }
    }
}

} // namespace
} // namespace kelo
