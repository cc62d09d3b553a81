// Checks of the table of built-in handlers and of how the dispatch entry
// hands a built-in call and its context to it.
#include "tools/builtin_registry.h"

#include <string>

#include <gtest/gtest.h>

#include "tools/dispatch.h"

namespace kelo {
namespace {

TEST(BuiltinRegistry, ACatalogueNameWithoutAHandlerIsAnUnknownAction) {
    // kelo_deliver never gets one; battery has none before start-up fills the table.
    for (const char* name : {"kelo_deliver", "battery"}) {
        EXPECT_FALSE(find_builtin_tool(name));
        EXPECT_EQ(answer_builtin_tool(name, Json::object(), {}).text, "未知动作: " + std::string(name));
        EXPECT_EQ(dispatch_tool(name, Json::object(), {}), "未知动作: " + std::string(name));
    }
}

TEST(BuiltinRegistry, TheDispatchEntryPassesArgumentsAndContextToTheHandler) {
    CancelToken token;
    Json seen_args;
    ToolCallContext seen;
    register_builtin_tool("add_note", [&](const Json& args, const ToolCallContext& context) {
        seen_args = args;
        seen = context;
        return std::string("noted");
    });
    const ToolCallContext context{
        .cancel = &token, .session_id = "session-7", .turn_id = "turn-3", .app = nullptr, .depth = 1};
    EXPECT_EQ(dispatch_tool("add_note", Json{{"text", "买牛奶"}}, context), "noted");
    EXPECT_EQ(seen_args, (Json{{"text", "买牛奶"}}));
    EXPECT_EQ(seen.cancel, &token);
    EXPECT_EQ(seen.session_id, "session-7");
    EXPECT_EQ(seen.turn_id, "turn-3");
    EXPECT_EQ(seen.depth, 1u);

    // A later registration replaces the handler.
    register_builtin_tool("add_note", [](const Json&, const ToolCallContext&) { return std::string("again"); });
    EXPECT_EQ(dispatch_tool("add_note", Json::object(), {}), "again");
    // Only names of the catalogue reach the table.
    register_builtin_tool("not_in_catalogue", [](const Json&, const ToolCallContext&) { return std::string("ran"); });
    EXPECT_EQ(dispatch_tool("not_in_catalogue", Json::object(), {}), "未知动作: not_in_catalogue");
    register_builtin_tool("add_note", nullptr);
}

} // namespace
} // namespace kelo
