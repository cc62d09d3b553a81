/*
 * Checks the runtime trace record against a temporary home and a controlled set of provider keys.
 * One test varies the agent file and compares the configured mode with the effective one, and
 * another feeds single provider objects straight to the row builder. The last checks that the
 * route tree follows the available providers and that a key does not turn up in the serialised
 * record.
 */
#include "config/runtime_trace.h"

#include <gtest/gtest.h>

#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

TEST(RuntimeTrace, AgentModeFollowsTheSettingsFile) {
    struct Case {
        const char* desc;
        const char* agent_json;  // nullptr: no file
        bool cmd_configured;
        // Becomes external_agent only for the exact text "external" together with a non-blank
        // command. "External" with a command therefore gives internal_api, while mode still echoes
        // the file's spelling.
        const char* effective_mode;
        const char* mode;
    } cases[] = {
        {"no settings file", nullptr, false, "internal_api", "deepseek"},
        {"external with a command", R"({"cmd":"agent {}","mode":"external"})", true, "external_agent", "external"},
        {"mode differs in case", R"({"cmd":"agent","mode":"External"})", true, "internal_api", "External"},
        {"mode with a blank", R"({"cmd":"agent","mode":" external"})", true, "internal_api", " external"},
        {"blank command", "{\"cmd\":\" \\t\\n\\u3000\",\"mode\":\"external\"}", false, "internal_api", "external"},
        {"other mode with a command", R"({"cmd":"agent","mode":"deepseek"})", true, "internal_api", "deepseek"},
        {"empty mode stays empty", R"({"cmd":"","mode":""})", false, "internal_api", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A fresh home for each case keeps the agent file of one case from being read by the next.
        testing::TempHome home;
        testing::ProviderEnvironment providers;
        if (c.agent_json) home.write(".kelo/agent.json", c.agent_json);
        const Json record = runtime_trace_report(Json::object());
        EXPECT_EQ(record["agent"]["cmd_configured"], c.cmd_configured);
        EXPECT_EQ(record["agent"]["effective_mode"], c.effective_mode);
        EXPECT_EQ(record["agent"]["mode"], c.mode);
        EXPECT_EQ(record["schema"], "kelo.runtime_trace.v1");
    }
}

TEST(RuntimeTrace, ProviderRowCopiesNamedMembersAndNeverTheKey) {
    const Json provider = {{"id", "deepseek"},         {"label", "DeepSeek"}, {"model", "deepseek-chat"},
                           {"chat_url", "https://x/chat/completions"}, {"api_key", "sk-secret-value-123"},
                           {"enabled", false},          {"key_configured", "yes"}};
    // The text "yes" comes out as the boolean true. A non-object still yields the full row, with
    // null for the copied members and true for both flags.
    const Json row = provider_row(provider);
    EXPECT_EQ(to_compact(row), R"({"api_url":"https://x/chat/completions","enabled":false,"key_configured":true,)"
                               R"("model":"deepseek-chat","provider":"DeepSeek","provider_id":"deepseek"})");

    EXPECT_EQ(to_compact(provider_row(Json("not an object"))),
              R"({"api_url":null,"enabled":true,"key_configured":true,"model":null,"provider":null,"provider_id":null})");
}

TEST(RuntimeTrace, RouteTreeComesFromTheProviderListWithoutKeys) {
    testing::TempHome home;
    {
        testing::ProviderEnvironment none;
        const Json record = runtime_trace_report(Json::object());
        EXPECT_EQ(record["route_tree"], Json::array());
        // rfind with position 0 can match only at the start, so this pins "agent" as the first
        // member of the compact text.
        EXPECT_EQ(to_compact(record).rfind("{\"agent\":", 0), 0u);
    }
    testing::ProviderEnvironment deepseek(std::map<std::string, std::string>{{"DEEPSEEK_API_KEY", "sk-env-key-abcdef"}});
    // The same key arrives through the environment and through the argument, so the search below
    // covers both ways in.
    const Json record = runtime_trace_report(Json{{"api_key", "sk-env-key-abcdef"}});
    EXPECT_EQ(record["route_tree"].size(), 5u);
    EXPECT_EQ(to_compact(record).find("sk-env-key-abcdef"), std::string::npos);
}

} // namespace
} // namespace kelo
