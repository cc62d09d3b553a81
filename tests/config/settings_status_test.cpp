/*
 * Checks the settings status record, mostly by building the expected JSON separately and comparing
 * whole sections or the whole record. Each test first sets up a temporary home and provider
 * variables through the fixture, then writes files such as apis.json or agent.json, and only then
 * asks for the status. The helpers rebuild the catalogue sections and the fixed defaults, so a
 * test spells out just what its own setup changes. Searches through the serialised text and the
 * member names check that keys stay out of the record.
 */
#include "config/settings_status.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/capability_catalogue.h"
#include "config/gold_cases.h"
#include "config/providers.h"
#include "config/route_tree.h"
#include "build_settings.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

constexpr std::string_view k_external_label = "外部 agent";
constexpr std::string_view k_built_in_label = "本机 API 接入";

const std::string k_deepseek_chat_url = std::string(build::k_deepseek_base_url) + "/chat/completions";

using Variables = std::map<std::string, std::string>;

// Members are built in declaration order, so the home exists before the provider environment is
// set up and outlives it on destruction. Files must be written after construction and before the
// status is read.
struct StatusFixture {
    explicit StatusFixture(const Variables& variables = {}) : environment(variables) {}
    testing::TempHome home;
    testing::ProviderEnvironment environment;
};

// What the record must say about the two catalogues, counted here on their own.
Json expected_capabilities() {
    Json rows = Json::array();
    for (const Json& area : capability_catalogue()) {
        // Only these three members are expected for each area. Because the tests compare for
        // equality, an additional member in a status row would fail them.
        rows.push_back({{"capability", area.at("capability")}, {"level", area.at("level")}, {"status", area.at("status")}});
    }
    return rows;
}

Json expected_reliability() {
    // The local copy matters: begin and end below must come from one and the same array.
    const Json cases = gold_case_catalogue();
    const auto count_level = [&](const char* level) {
        // A case without a level falls back to the empty text and matches neither count. It still
        // counts towards the total, so the two counts may add up to less than gold_cases_total.
        return std::count_if(cases.begin(), cases.end(), [&](const Json& c) { return c.value("level", "") == level; });
    };
    return {{"automated_cases", count_level("automated")},
            {"gold_cases_total", cases.size()},
            {"replay_cases", count_level("replay")}};
}

const Json k_safety = {{"confirm_ttl_seconds", 180},
                       {"danger_confirm", true},
                       {"html_sanitizer", true},
                       {"rollback_manifest", true},
                       {"shell_timeout_seconds", 25}};

Json default_agent() {
    // The agent section expected when no agent file exists. The built-in agent is called
    // "deepseek" in effective_mode here, whereas the runtime trace calls it "internal_api".
    return {{"cmd", ""},
            {"cmd_configured", false},
            {"effective_label", k_built_in_label},
            {"effective_mode", "deepseek"},
            {"mode", "deepseek"}};
}

Json paths_under(const std::string& home) {
    return {{"config_dir", home + "/.kelo"}, {"memory", home + "/.kelo/memory.md"}};
}

// Searches depth first through objects and arrays; scalars end the recursion with false. Names
// must match exactly, so looking for "api_key" does not stop at "key_configured" or "env_key".
bool has_member_named(const Json& value, std::string_view name) {
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (key == name || has_member_named(member, name)) return true;
        }
    }
    if (value.is_array()) {
        for (const Json& element : value) {
            if (has_member_named(element, name)) return true;
        }
    }
    return false;
}

TEST(SettingsStatus, WithoutAnyProviderTheDefaultsDescribeDeepSeek) {
    // No variables and no files: the model section still names the default model and address, but
    // enabled and key_configured are false and provider_id is empty. The provider is then the
    // plain "deepseek", not the display label expected once a row exists.
    StatusFixture fixture;
    const Json expected = {
        {"agent", default_agent()},
        {"api", {{"active_id", ""}, {"providers", Json::array()}, {"route_tree", Json::array()}}},
        {"capabilities", expected_capabilities()},
        {"model",
         {{"api_url", k_deepseek_chat_url},
          {"enabled", false},
          {"key_configured", false},
          {"name", "deepseek-chat"},
          {"provider", "deepseek"},
          {"provider_id", ""}}},
        {"paths", paths_under(fixture.home.path())},
        {"reliability", expected_reliability()},
        {"safety", k_safety},
        {"schema", "kelo.settings_status.v1"},
    };
    // Equality of the whole record also catches members that were added or dropped, not just
    // changed values.
    EXPECT_EQ(settings_status(), expected);
}

TEST(SettingsStatus, AnEnvironmentKeyIsDescribedButNeverShown) {
    const std::string key = "sk-env-3f9a1c7e5b";
    struct Case {
        const char* desc;
        Variables variables;
        std::optional<std::string> dotenv;
    };
    const Case cases[] = {
        {"process environment", {{"DEEPSEEK_API_KEY", key}}, std::nullopt},
        {".env file, quoted", {}, "OTHER=1\nDEEPSEEK_API_KEY=\"" + key + "\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        StatusFixture fixture(c.variables);
        // Written before the rows are loaded, because both load_providers and settings_status must
        // see the same key source.
        if (c.dotenv) fixture.home.write(".kelo/.env", *c.dotenv);
        // The expected provider list and route tree come from the same loader without keys, so
        // this test checks how the record is put together rather than the contents of each row.
        const std::vector<Json> rows = load_providers(WithKeys::No);
        // Stops the case here if the row count is off, since the active id and the model below
        // assume a single provider.
        ASSERT_EQ(rows.size(), 1u);
        const Json expected = {
            {"agent", default_agent()},
            {"api", {{"active_id", "deepseek"}, {"providers", rows}, {"route_tree", route_tree(rows)}}},
            {"capabilities", expected_capabilities()},
            {"model",
             {{"api_url", k_deepseek_chat_url},
              {"enabled", true},
              {"key_configured", true},
              {"name", "deepseek-chat"},
              {"provider", provider_defaults("deepseek").label},
              {"provider_id", "deepseek"}}},
            {"paths", paths_under(fixture.home.path())},
            {"reliability", expected_reliability()},
            {"safety", k_safety},
            {"schema", "kelo.settings_status.v1"},
        };
        const Json status = settings_status();
        EXPECT_EQ(status, expected);
        // Searching the serialised text finds the key under whatever member name or depth it might
        // appear.
        const std::string text = to_compact(status);
        EXPECT_EQ(text.find(key), std::string::npos);
        // Shows that the searched text really holds the record, so that the missing key is not
        // merely the result of an empty text.
        EXPECT_NE(text.find("\"schema\":\"kelo.settings_status.v1\""), std::string::npos);
        // The row gives the name of the variable and not its value, and does so for the .env case
        // as well.
        EXPECT_EQ(status["api"]["providers"][0]["env_key"], "DEEPSEEK_API_KEY");
    }
}

TEST(SettingsStatus, AStoredKeyIsDescribedButNeverShown) {
    const std::string key = "sk-stored-8d2e6b4a0c";
    // Two keys are in play, one in the environment and one in apis.json, so both must be missing
    // from the output even though only the stored provider is active.
    StatusFixture fixture(Variables{{"DASHSCOPE_API_KEY", "sk-qwen-env-77aa11"}});
    fixture.home.write(".kelo/apis.json", R"({"active":"mine","providers":[{"id":"mine","label":"我的接入",)"
                                          R"("base_url":"https://llm.example/v1/","model":"m-1","api_key":")" +
                                              key + R"("}]})");
    const Json status = settings_status();
    EXPECT_EQ(status["model"], (Json{{"api_url", "https://llm.example/v1/chat/completions"},
                                     {"enabled", true},
                                     {"key_configured", true},
                                     {"name", "m-1"},
                                     {"provider", "我的接入"},
                                     {"provider_id", "mine"}}));
    EXPECT_EQ(status["api"]["active_id"], "mine");
    const std::vector<Json> rows = load_providers(WithKeys::No);
    EXPECT_EQ(status["api"]["providers"], Json(rows));
    EXPECT_EQ(status["api"]["route_tree"], route_tree(rows));
    const std::string text = to_compact(status);
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find("sk-qwen-env-77aa11"), std::string::npos);
    // Goes beyond the text search: the member name itself must be absent at every level, even with
    // an empty or masked value.
    EXPECT_FALSE(has_member_named(status, "api_key"));
}

TEST(SettingsStatus, DescribesActiveThenEnabledThenFirstProvider) {
    struct Case {
        const char* desc;
        std::string apis;
        const char* provider_id;
        bool enabled;
    };
    // Both providers have keys, and the rows stand as deepseek, then qwen. With deepseek active
    // but disabled, the choice moves on to qwen; with both disabled it falls back to the first
    // row, deepseek, which is reported with enabled false.
    const Case cases[] = {
        {"the stored active choice", R"({"active":"qwen"})", "qwen", true},
        {"the active one switched off: the first enabled", R"({"active":"deepseek","disabled":["deepseek"]})", "qwen",
         true},
        {"none enabled: the first row", R"({"active":"qwen","disabled":["deepseek","qwen"]})", "deepseek", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        StatusFixture fixture(Variables{{"DEEPSEEK_API_KEY", "sk-d-123456789"}, {"DASHSCOPE_API_KEY", "sk-q-123456789"}});
        fixture.home.write(".kelo/apis.json", c.apis);
        const Json status = settings_status();
        EXPECT_EQ(status["model"]["provider_id"], c.provider_id);
        EXPECT_EQ(status["model"]["enabled"], c.enabled);
        EXPECT_EQ(status["model"]["provider"], provider_defaults(c.provider_id).label);
        // active_id follows the provider that was chosen, not the stored text: in the second case
        // the file says "deepseek" and the record says "qwen".
        EXPECT_EQ(status["api"]["active_id"], c.provider_id);
        // Disabling a provider takes it out of the choice but not out of the list, so both rows
        // remain in every case.
        EXPECT_EQ(status["api"]["providers"].size(), 2u);
    }
}

TEST(SettingsStatus, RowMembersAreCopiedWhateverTheirType) {
    StatusFixture fixture;
    fixture.home.write(".kelo/apis.json",
                       R"({"providers":[{"id":"odd","label":5,"model":["m"],"api_key":"sk-odd-123456789"}]})");
    // The number 5 and the array ["m"] must pass through unchanged instead of being replaced by
    // defaults or raising a type error. The row has no base_url, so the address comes from the
    // OpenAI base.
    const Json model = settings_status()["model"];
    EXPECT_EQ(model["provider"], 5);
    EXPECT_EQ(model["name"], Json::array({"m"}));
    EXPECT_EQ(model["provider_id"], "odd");
    EXPECT_EQ(model["api_url"], std::string(build::k_openai_base_url) + "/chat/completions");
}

TEST(SettingsStatus, AgentSectionSaysWhichAgentAnswers) {
    struct Case {
        const char* desc;
        const char* file;
        bool cmd_configured;
        bool external;
    };
    const Case cases[] = {
        {"outside agent with a command", R"({"cmd":"agent {}","mode":"external"})", true, true},
        {"command of blanks", R"({"cmd":"   ","mode":"external"})", false, false},
        {"ideographic space only", "{\"cmd\":\"\u3000\",\"mode\":\"external\"}", false, false},
        {"capital E", R"({"cmd":"agent {}","mode":"External"})", true, false},
        {"built-in mode with a command", R"({"cmd":"agent {}","mode":"deepseek"})", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        StatusFixture fixture(Variables{{"DEEPSEEK_API_KEY", "sk-d-123456789"}});
        fixture.home.write(".kelo/agent.json", c.file);
        // The expected cmd and mode are read back from the file text, which means a command of
        // three blanks is echoed untrimmed although it counts as not configured.
        const Json stored = Json::parse(c.file);
        EXPECT_EQ(settings_status()["agent"],
                  (Json{{"cmd", stored["cmd"]},
                        {"cmd_configured", c.cmd_configured},
                        {"effective_label", c.external ? k_external_label : k_built_in_label},
                        {"effective_mode", c.external ? "external" : "deepseek"},
                        {"mode", stored["mode"]}}));
    }
}

TEST(SettingsStatus, PathsFollowTheHomeFolderRule) {
    {
        SCOPED_TRACE("blank HOME, USERPROFILE set");
        StatusFixture fixture;
        // Declared after the fixture, so these values replace the home the fixture set up, and
        // they are destroyed before it in reverse order.
        testing::ScopedEnv blank_home("HOME", "  ");
        testing::ScopedEnv profile("USERPROFILE", fixture.home.path());
        EXPECT_EQ(settings_status()["paths"], paths_under(fixture.home.path()));
    }
    {
        SCOPED_TRACE("no home folder at all");
        StatusFixture fixture;
        testing::ScopedEnv no_home("HOME", std::nullopt);
        // With no home the prefix is empty, so the expected paths are "/.kelo" and
        // "/.kelo/memory.md" rather than empty texts or an error.
        EXPECT_EQ(settings_status()["paths"], paths_under(""));
    }
}

} // namespace
} // namespace kelo
