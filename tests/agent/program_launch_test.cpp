/*
 * Checks which prompts program_launch_preflight takes as a request to start OpenClaw, and the
 * exact record it gives for one.
 */
#include "agent/program_launch.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo {
namespace {

TEST(ProgramLaunchPreflight, FiresForAStartRequestOfOpenClaw) {
    struct Case {
        const char* desc;
        std::string prompt;
        bool fires;
    };
    // The name needs a launch or program word beside it, and a folder or directory word overrides
    // that: 启动 openclaw 源码目录 holds 启动 and still gives nothing.
    const Case cases[] = {
        {"open", "帮我打开 OpenClaw", true},
        {"start, in capitals", "启动 OPENCLAW", true},
        {"run", "运行openclaw", true},
        {"get it running", "把 openclaw 跑起来", true},
        {"app", "openclaw app", true},
        {"application", "openclaw 应用", true},
        {"program", "openclaw 程序", true},
        {"named without a launch word", "openclaw 是什么", false},
        {"its folder", "打开 openclaw 文件夹", false},
        {"its directory", "打开 openclaw 目录", false},
        {"its project folder", "打开 OpenClaw 项目文件夹", false},
        {"its source directory", "启动 openclaw 源码目录", false},
        {"another program", "打开 Chrome 程序", false},
        {"blanks only", " \t\u3000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(program_launch_preflight(c.prompt).has_value(), c.fires);
    }
}

TEST(ProgramLaunchPreflight, Record) {
    const std::optional<Json> record = program_launch_preflight("  打开 OpenClaw  ");
    ASSERT_TRUE(record);
    // The name is expected in lower case although the prompt writes OpenClaw. Comparing the
    // printed text also catches an extra key or a changed value type.
    EXPECT_EQ(to_compact(*record),
              R"({"args":{"mode":"gateway","name":"openclaw"},"safe":true,)"
              R"("schema":"kelo.program_launch_preflight.v1","tool":"agent_launch"})");
}

} // namespace
} // namespace kelo
