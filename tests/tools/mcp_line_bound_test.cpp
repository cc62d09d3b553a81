// The bound on a server's lines, through a real server child: a line of the
// limit is read whatever its line end, one byte more fails the call.
#include "tools/mcp_session.h"

#include <string>

#include <gtest/gtest.h>

#include "support/mcp_fixture.h"
#include "support/mcp_servers.h"
#include "support/sized_line_server.h"

namespace kelo {
namespace {

constexpr size_t k_limit = size_t{64} << 20;

using McpLineBoundTest = testing::McpFixture;

TEST_F(McpLineBoundTest, ALineOfTheLimitIsReadAndOneByteMoreFailsTheCall) {
    // The real limit: the servers' options keep their default.
    ASSERT_EQ(testing::k_answering_server.max_line_bytes, k_limit);
    struct Case {
        const char* desc;
        size_t line_bytes;
        const char* line_end;
        bool read;
    } cases[] = {
        {"the limit, LF", k_limit, "\n", true},
        {"the limit, CR LF", k_limit, "\r\n", true},
        {"one byte more, LF", k_limit + 1, "\n", false},
        {"one byte more, CR LF", k_limit + 1, "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const McpServerConfig config =
            parse_mcp_server(testing::sized_line_mcp_entry("Sized", c.line_bytes, c.line_end)).value();
        Result<SharedMcpSession> session = ensure_mcp_session(config, testing::k_answering_server);
        ASSERT_TRUE(session) << session.error().text;
        std::lock_guard lock((*session)->lock);
        const auto reply = mcp_request(**session, "tools/call", {{"arguments", Json::object()}, {"name", "line"}});
        if (c.read) {
            ASSERT_TRUE(reply) << reply.error().text;
            const Json& text = (*reply)["content"][0]["text"];
            ASSERT_TRUE(text.is_string());
            EXPECT_TRUE(text.get_ref<const std::string&>() == testing::sized_line_reply_text(c.line_bytes))
                << "a text of " << text.get_ref<const std::string&>().size() << " bytes";
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().text, "tools/call disconnected: a line longer than 67108864 bytes");
            EXPECT_EQ(reply.error().delivery, McpDelivery::Written);
        }
        drop_mcp_session(config.slug);
    }
}

} // namespace
} // namespace kelo
