#include "tools/mcp.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kelo
