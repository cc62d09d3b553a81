// Checks of how the dispatch entry chooses its road by the tool name.
#include "tools/dispatch.h"

#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

// The name is echoed after this prefix unchanged, trailing blank and capitals included, so an
// empty name leaves the prefix alone.
const std::string k_unknown = "未知动作: ";

TEST(DispatchTool, NamesOutsideTheTablesAreUnknownActions) {
    testing::TempHome home;
    struct Case {
        const char* desc;
        std::string name;
        std::string expected;
    };
    // The MCP rows turn on where the next "__" lies after the "mcp__" prefix. "mcp___x" leaves
    // "_x", which holds none; "mcp____write" leaves "__write", whose server part is empty;
    // "mcp___a__b" leaves "_a__b", so the server is "_a". The fresh home configures no server, so
    // well-formed names end as unavailable.
    const Case cases[] = {
        {"capitals", "LIST_DIR", k_unknown + "LIST_DIR"},
        {"trailing blank", "list_dir ", k_unknown + "list_dir "},
        {"no underscore", "listdir", k_unknown + "listdir"},
        {"empty", "", k_unknown},
        {"the deliverable hand-off, which the turn loop carries", "kelo_deliver", k_unknown + "kelo_deliver"},
        {"MCP prefix without a second separator", "mcp__files", k_unknown + "mcp__files"},
        {"three underscores are one separator", "mcp___x", k_unknown + "mcp___x"},
        {"MCP name with an empty server", "mcp____write", "mcp_tool_invalid_name:mcp____write"},
        {"MCP server that is not configured", "mcp__files__write", "mcp_server_unavailable:files"},
        {"a one-letter server after an underscore", "mcp___a__b", "mcp_server_unavailable:_a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(dispatch_tool(c.name, Json::object(), {}), c.expected);
    }
}

} // namespace
} // namespace kelo
