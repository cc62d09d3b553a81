#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/app_server.h"
#include "runtime/session.h"
#include "support/headless_process.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"
#include "tools/tool_catalogue.h"

namespace kelo {
namespace {

TEST(ThreadRunLimits, ClampsNonNegativeIntegersAndDefaultsEverythingElse) {
    struct Case {
        const char* desc;
        Json params;
        size_t max_steps;
        uint64_t timeout_ms;
    } cases[] = {
        {"nothing given", Json::object(), 12, 120000},
        {"params not an object", Json::array({1, 2}), 12, 120000},
        {"in range", {{"max_steps", 5}, {"timeout_ms", 4500}}, 5, 4500},
        {"at the bounds", {{"max_steps", 1}, {"timeout_ms", 1000}}, 1, 1000},
        {"at the upper bounds", {{"max_steps", 12}, {"timeout_ms", 300000}}, 12, 300000},
        {"zero and tiny clamp up", {{"max_steps", 0}, {"timeout_ms", 10}}, 1, 1000},
        {"large clamp down", {{"max_steps", 99}, {"timeout_ms", 999999999}}, 12, 300000},
        {"beyond 64-bit signed", {{"max_steps", UINT64_MAX}, {"timeout_ms", UINT64_MAX}}, 12, 300000},
        {"negative", {{"max_steps", -3}, {"timeout_ms", -5000}}, 12, 120000},
        {"fractions", {{"max_steps", 2.5}, {"timeout_ms", 1500.0}}, 12, 120000},
        {"texts holding digits", {{"max_steps", "3"}, {"timeout_ms", "2000"}}, 12, 120000},
        {"booleans and null", {{"max_steps", true}, {"timeout_ms", nullptr}}, 12, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ThreadRunLimits limits = thread_run_limits(c.params);
        EXPECT_EQ(limits.max_steps, c.max_steps);
        EXPECT_EQ(limits.timeout_ms, c.timeout_ms);
    }
}

TEST(HeadlessToolsList, AnswersTheBuiltInCatalogueWithoutMcpServers) {
    testing::TempHome home;
    testing::HeadlessProcess server;
    const Json response = server.call({{"id", 3}, {"method", "tools.list"}, {"params", {{"ignored", true}}}});
    EXPECT_EQ(response["id"], 3);
    EXPECT_EQ(response["result"]["schema"], "kelo.headless.tools.v1");
    EXPECT_EQ(response["result"]["tools"], builtin_tool_definitions());
}

// Refusals of thread.run that come before any turn is prepared; none of
// them may load a session or change the current one.
TEST(HeadlessThreadRun, RefusesBadParamsBeforeTouchingSessions) {
    testing::TempHome home;
    testing::ProviderEnvironment no_provider;
    // What the path-like ids would reach if they were used.
    const Json line = {{"message", {{"role", "user"}, {"content", "x"}}}, {"session_id", "escaped"}};
    home.write(".kelo/escaped.jsonl", to_compact(line) + "\n");
    home.write(".kelo/sessions/...jsonl", to_compact(line) + "\n");

    const std::string prompt_required = "thread.run requires params.prompt";
    const std::string not_plain = "params.session_id is not a plain name";
    struct Case {
        const char* desc;
        Json params;  // null: left out
        std::string message;  // a prefix where it ends in ":"
    } cases[] = {
        {"no params", nullptr, prompt_required},
        {"params an array", Json::array({"hello"}), prompt_required},
        {"params a text", "hello", prompt_required},
        {"no prompt", {{"session_id", "escaped"}}, prompt_required},
        {"prompt not a text", {{"prompt", 42}}, prompt_required},
        {"blank prompt", {{"prompt", " \n\t\xe3\x80\x80 "}}, prompt_required},
        {"blank prompt before a bad session id", {{"prompt", "  "}, {"session_id", "../escaped"}}, prompt_required},
        {"slash", {{"prompt", "hi"}, {"session_id", "../escaped"}}, not_plain},
        {"backslash", {{"prompt", "hi"}, {"session_id", "..\\escaped"}}, not_plain},
        {"colon", {{"prompt", "hi"}, {"session_id", "c:escaped"}}, not_plain},
        {"dots only", {{"prompt", "hi"}, {"session_id", ".."}}, not_plain},
        {"unknown session", {{"prompt", "hi"}, {"session_id", "session-missing"}}, "读取 session 失败:"},
        // The id is not trimmed: padded, it names no stored session.
        {"padded session id", {{"prompt", "hi"}, {"session_id", " escaped"}}, "读取 session 失败:"},
    };
    testing::HeadlessProcess server;
    const std::string active = server.call({{"id", 0}, {"method", "session.list"}})["result"]["active_session_id"];
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Json request = {{"id", ++id}, {"method", "thread.run"}};
        if (!c.params.is_null()) request["params"] = c.params;
        const Json response = server.call(request);
        EXPECT_EQ(response["id"], id);
        ASSERT_TRUE(response.contains("error")) << to_compact(response);
        EXPECT_EQ(response["error"]["code"], -32001);
        const std::string message = response["error"]["message"];
        if (c.message.ends_with(":")) EXPECT_TRUE(message.starts_with(c.message)) << message;
        else EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(server.call({{"id", 99}, {"method", "session.list"}})["result"]["active_session_id"], active);
}

} // namespace
} // namespace kelo
