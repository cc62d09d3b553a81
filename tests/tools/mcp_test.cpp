#include "tools/mcp.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

TEST(McpToolDescriptor, SplitsTheNameAtTheFirstSeparator) {
    testing::TempHome home;
    struct Case {
        const char* name;
        const char* expected; // compact JSON
    } cases[] = {
        {"mcp__files__read",
         R"({"kind":"mcp","server_slug":"files","tool":"read","transport":"stdio","trust":"unknown"})"},
        {"mcp__files__write__all",
         R"({"kind":"mcp","server_slug":"files","tool":"write__all","transport":"stdio","trust":"unknown"})"},
        {"mcp__files", "null"},
        {"mcp____read", "null"},
        {"mcp__files__", "null"},
        {"mcp_files__read", "null"},
        {"read_file", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_compact(mcp_tool_descriptor(c.name)), c.expected);
        // No server is configured, so no call needs consent.
        EXPECT_FALSE(mcp_tool_needs_confirmation(c.name));
    }
}

TEST(McpPidFile, ReapSignalsEachRecordedServerOnceAndDeletesTheFile) {
    struct Case {
        const char* desc;
        const char* content;
        std::vector<std::vector<std::string>> kills;
    } cases[] = {
        {"plain ids", "101\n202\n", {{"-TERM", "101"}, {"-TERM", "202"}}},
        {"blanks around ids, last line without a line feed", "  303\t\n404", {{"-TERM", "303"}, {"-TERM", "404"}}},
        // "-1" or "0" would reach every process of the user or the group.
        {"only positive decimal ids", "\n-1\n0\nabc\n12x\n+5\n99999999999\n505\n", {{"-TERM", "505"}}},
        {"nothing recorded", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        testing::FakePath fake_path;
        fake_path.add_recorder("kill", "exit 1");
        home.write(".kelo/mcp.pids", c.content);
        reap_stale_mcp_servers();
        EXPECT_EQ(fake_path.calls("kill"), c.kills);
        EXPECT_FALSE(home.read(".kelo/mcp.pids"));
    }
}

TEST(McpPidFile, ReapWithoutAFileRunsNothing) {
    testing::TempHome home;
    testing::FakePath fake_path;
    fake_path.add_recorder("kill");
    reap_stale_mcp_servers();
    EXPECT_TRUE(fake_path.calls("kill").empty());
}

TEST(McpPidFile, ShutdownDeletesTheFileAndToleratesItsAbsence) {
    testing::TempHome home;
    EXPECT_EQ(mcp_pids_path(), home.data_dir() + "/mcp.pids");
    home.write(".kelo/mcp.pids", "123\n");
    shutdown_mcp_servers();
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
    shutdown_mcp_servers();
    EXPECT_FALSE(home.read(".kelo/mcp.pids"));
}

} // namespace
} // namespace kelo
