/*
 * Checks how provider entries are put together from environment variables, .env and apis.json, and
 * how one of them becomes active. load_providers reads the three sources, fills gaps with default
 * values and marks at most one enabled entry as active; active_provider and has_key are tested on
 * the same sources. Tests set the variables and write the files first, then load, and compare
 * either one summary line per entry or the whole JSON object. Keys appear in the result only when
 * WithKeys::Yes asks for them.
 */
#include "config/providers.h"

#include <map>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using Environment = std::map<std::string, std::string>;

// A temporary HOME and only the given provider variables.
struct ProviderFixture {
    explicit ProviderFixture(const Environment& environment = {}) : variables(environment) {}
    // Declared first, so the temporary home exists before the variables are set and outlasts them.
    testing::TempHome home;
    testing::ProviderEnvironment variables;
};

// "id:source:on|off:active|-:model:base_url", one per entry.
std::vector<std::string> summary(const std::vector<Json>& providers) {
    std::vector<std::string> lines;
    for (const Json& provider : providers) {
        // The model is dumped as JSON because a stored record may hold null or another type there,
        // which get<std::string> would reject; that is why expected lines have quotes around it.
        // The id, source and base URL have to be strings here.
        lines.push_back(provider["id"].get<std::string>() + ":" + provider["source"].get<std::string>() + ":" +
                        (provider["enabled"].get<bool>() ? "on" : "off") + ":" +
                        (provider["active"].get<bool>() ? "active" : "-") + ":" + provider["model"].dump() + ":" +
                        provider["base_url"].get<std::string>());
    }
    return lines;
}

// Taken from the build settings, so the expected lines follow a change of the built-in addresses.
const std::string k_deepseek_url = build::k_deepseek_base_url;
const std::string k_qwen_url = build::k_qwen_base_url;
const std::string k_ark_url = build::k_ark_base_url;
const std::string k_openai_url = build::k_openai_base_url;

struct MergeCase {
    const char* desc;
    std::map<std::string, std::string> environment;
    // Without a value the file is not written at all, which differs from a file with broken
    // content.
    std::optional<std::string> dotenv;
    std::optional<std::string> apis;
    // In load order, so the position of an entry is checked along with its content.
    std::vector<std::string> expected;
};

// Built-in entries come first in the order deepseek, ark, qwen, each only if its key is set in the
// environment or .env; stored records follow in file order. A record with an id already in the
// list keeps that position but replaces all its values: the stored deepseek record stays ahead of
// ark, and the address and model from the environment give way to the generic ones. The same
// happens between two records named p, where the second one's model wins.
TEST(LoadProviders, MergesEnvironmentDotenvAndStoredList) {
    // An entry is active when it is enabled and its id equals the stored active text exactly; a
    // missing or non-text active stands for deepseek. If that finds nothing, the first enabled
    // entry is taken. With active qwen and qwen disabled, deepseek becomes active; with " y" the
    // blank prevents a match and x is taken, being first. Only when all are off is none active.
    // Ids, keys and disabled entries are trimmed before use, active is not.
    const MergeCase cases[] = {
        {"nothing configured", {}, std::nullopt, std::nullopt, {}},
        {"only the DashScope key: qwen is active although the default active id is deepseek",
         {{"DASHSCOPE_API_KEY", "sk-qwen-1"}},
         std::nullopt,
         std::nullopt,
         {"qwen:env:on:active:\"qwen3-coder-plus\":" + k_qwen_url}},
        {"key from .env, model from the environment",
         {{"QWEN_MODEL", "qwen-max"}},
         "DASHSCOPE_API_KEY=sk-qwen-1\n",
         std::nullopt,
         {"qwen:env:on:active:\"qwen-max\":" + k_qwen_url}},
        {"blank environment key falls back to .env",
         {{"DEEPSEEK_API_KEY", "   "}},
         "DEEPSEEK_API_KEY=\"sk-dotenv\"\n",
         std::nullopt,
         {"deepseek:env:on:active:\"deepseek-chat\":" + k_deepseek_url}},
        {"a base URL or model variable alone defines nothing",
         {{"ARK_BASE_URL", "https://ark.test"}, {"ARK_MODEL", "m"}},
         std::nullopt,
         std::nullopt,
         {}},
        {"base URL variable trimmed and without trailing slashes",
         {{"DEEPSEEK_API_KEY", "sk-ds"}, {"DEEPSEEK_BASE_URL", " https://proxy.test/v1// "}},
         std::nullopt,
         std::nullopt,
         {"deepseek:env:on:active:\"deepseek-chat\":https://proxy.test/v1"}},
        {"built-ins in the order deepseek, ark, qwen",
         {{"DASHSCOPE_API_KEY", "sk-q"}, {"ARK_API_KEY", "ark-key"}, {"DEEPSEEK_API_KEY", "sk-d"}},
         std::nullopt,
         std::nullopt,
         {"deepseek:env:on:active:\"deepseek-chat\":" + k_deepseek_url,
          "ark:env:on:-:\"doubao-seed-1-6-251015\":" + k_ark_url,
          "qwen:env:on:-:\"qwen3-coder-plus\":" + k_qwen_url}},
        {"a stored deepseek record replaces the environment entry whole, with the generic fallbacks",
         {{"DEEPSEEK_API_KEY", "sk-env"}, {"DEEPSEEK_BASE_URL", "https://env.test"}, {"DEEPSEEK_MODEL", "env-m"},
          {"ARK_API_KEY", "ark-key"}},
         std::nullopt,
         R"({"providers":[{"id":"deepseek","api_key":"sk-stored"}]})",
         {"deepseek:user:on:active:\"gpt-4.1\":" + k_openai_url,
          "ark:env:on:-:\"doubao-seed-1-6-251015\":" + k_ark_url}},
        {"records without a usable id or key are skipped",
         {},
         std::nullopt,
         R"({"providers":[{"id":"a"},{"id":"b","api_key":"  "},{"id":" ","api_key":"k"},{"api_key":"k"},
             "text",7,{"id":3,"api_key":"k"},{"id":" kept ","api_key":" k ","model":"m1"}]})",
         {"kept:user:on:active:\"m1\":" + k_openai_url}},
        {"disabled hides an environment provider",
         {{"DEEPSEEK_API_KEY", "sk-d"}, {"DASHSCOPE_API_KEY", "sk-q"}},
         std::nullopt,
         R"({"active":"qwen","disabled":["qwen"],"providers":[]})",
         {"deepseek:env:on:active:\"deepseek-chat\":" + k_deepseek_url,
          "qwen:env:off:-:\"qwen3-coder-plus\":" + k_qwen_url}},
        {"disabled entries are trimmed; non-texts ignored",
         {{"DEEPSEEK_API_KEY", "sk-d"}, {"DASHSCOPE_API_KEY", "sk-q"}},
         std::nullopt,
         R"({"disabled":[" deepseek ",5,null,""],"providers":[]})",
         {"deepseek:env:off:-:\"deepseek-chat\":" + k_deepseek_url,
          "qwen:env:on:active:\"qwen3-coder-plus\":" + k_qwen_url}},
        {"a record with enabled false is off; enabled as a text is not false",
         {},
         std::nullopt,
         R"({"active":"a","providers":[{"id":"a","api_key":"k","enabled":false},
             {"id":"b","api_key":"k","enabled":"false"}]})",
         {"a:user:off:-:\"gpt-4.1\":" + k_openai_url, "b:user:on:active:\"gpt-4.1\":" + k_openai_url}},
        {"active naming an unknown id falls to the first enabled",
         {{"ARK_API_KEY", "ark-key"}},
         std::nullopt,
         R"({"active":"gone","providers":[{"id":"x","api_key":"k"}]})",
         {"ark:env:on:active:\"doubao-seed-1-6-251015\":" + k_ark_url, "x:user:on:-:\"gpt-4.1\":" + k_openai_url}},
        {"active is compared exactly, not trimmed",
         {},
         std::nullopt,
         R"({"active":" y","providers":[{"id":"x","api_key":"k"},{"id":"y","api_key":"k"}]})",
         {"x:user:on:active:\"gpt-4.1\":" + k_openai_url, "y:user:on:-:\"gpt-4.1\":" + k_openai_url}},
        {"active that is not text means deepseek",
         {{"DEEPSEEK_API_KEY", "sk-d"}},
         std::nullopt,
         R"({"active":1,"providers":[{"id":"x","api_key":"k"}]})",
         {"deepseek:env:on:active:\"deepseek-chat\":" + k_deepseek_url, "x:user:on:-:\"gpt-4.1\":" + k_openai_url}},
        {"a missing active means deepseek too",
         {},
         std::nullopt,
         R"({"providers":[{"id":"x","api_key":"k"},{"id":"deepseek","api_key":"k"}]})",
         {"x:user:on:-:\"gpt-4.1\":" + k_openai_url, "deepseek:user:on:active:\"gpt-4.1\":" + k_openai_url}},
        {"two records with one id: first position, second's values",
         {},
         std::nullopt,
         R"({"providers":[{"id":"p","api_key":"k","model":"first"},{"id":"o","api_key":"k"},
             {"id":"p","api_key":"k","model":"second"}]})",
         {"p:user:on:active:\"second\":" + k_openai_url, "o:user:on:-:\"gpt-4.1\":" + k_openai_url}},
        {"everything off: nothing active",
         {{"DEEPSEEK_API_KEY", "sk-d"}},
         std::nullopt,
         R"({"disabled":["deepseek","x"],"providers":[{"id":"x","api_key":"k"}]})",
         {"deepseek:env:off:-:\"deepseek-chat\":" + k_deepseek_url, "x:user:off:-:\"gpt-4.1\":" + k_openai_url}},
        {"a file that is not JSON counts as the default object",
         {{"DASHSCOPE_API_KEY", "sk-q"}},
         std::nullopt,
         "{\"providers\": [",
         {"qwen:env:on:active:\"qwen3-coder-plus\":" + k_qwen_url}},
        {"a file whose top level is an array counts as the default object",
         {{"ARK_API_KEY", "ark-key"}},
         std::nullopt,
         R"([{"id":"x","api_key":"k"}])",
         {"ark:env:on:active:\"doubao-seed-1-6-251015\":" + k_ark_url}},
        {"providers that is not an array adds nothing",
         {{"ARK_API_KEY", "ark-key"}},
         std::nullopt,
         R"({"providers":{"id":"x","api_key":"k"}})",
         {"ark:env:on:active:\"doubao-seed-1-6-251015\":" + k_ark_url}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new home and a new set of variables for each case, so files of one case cannot reach
        // the next.
        ProviderFixture fixture(c.environment);
        if (c.dotenv) fixture.home.write(".kelo/.env", *c.dotenv);
        if (c.apis) fixture.home.write(".kelo/apis.json", *c.apis);
        EXPECT_EQ(summary(load_providers(WithKeys::No)), c.expected);
    }
}

TEST(LoadProviders, EnvironmentEntryIsCompleteAndCarriesTheKeyOnlyWhenAsked) {
    // The blanks around the key and the slash after the address must both be gone in the result.
    ProviderFixture fixture(Environment{{"DASHSCOPE_API_KEY", " sk-qwen-secret "}, {"DASHSCOPE_BASE_URL", "https://q.test/"}});
    // key_configured tells that a key exists without showing it. An environment entry names its
    // variable in env_key and has none of the detection members that stored entries carry.
    const Json expected = {
        {"active", true},
        {"base_url", "https://q.test"},
        {"caps", Json::array({"代码", "前端", "工具", "造物"})},
        {"chat_url", "https://q.test/chat/completions"},
        {"enabled", true},
        {"env_key", "DASHSCOPE_API_KEY"},
        {"id", "qwen"},
        {"key_configured", true},
        {"kind", "openai_compatible"},
        {"label", "通义千问"},
        {"model", "qwen3-coder-plus"},
        {"role", "代码 / 前端 / 工具"},
        {"source", "env"},
    };
    const std::vector<Json> without = load_providers(WithKeys::No);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0], expected);
    Json with_key = expected;
    with_key["api_key"] = "sk-qwen-secret";
    EXPECT_EQ(load_providers(WithKeys::Yes), std::vector<Json>{with_key});
}

TEST(LoadProviders, StoredEntryFallbacksAndValuesKeptAsStored) {
    ProviderFixture fixture;
    // The first record has values of the wrong type and an empty role, which all fall back to
    // generic values. The second shows the exception: a label or model that is present is kept
    // even as 42 or null, so readers of an entry cannot count on a text there.
    fixture.home.write(".kelo/apis.json",
                       R"({"providers":[
        {"id":" bare ","api_key":" k-bare ","kind":5,"base_url":7,"caps":"x","role":[],"detection":false},
        {"id":"full","api_key":"k-full","label":42,"model":null,"kind":"custom_kind","base_url":" https://f.test// ",
         "caps":["a"],"role":"r","detected_provider":"qwen","detection":"probed","enabled":true}]})");
    const std::vector<Json> providers = load_providers(WithKeys::Yes);
    ASSERT_EQ(providers.size(), 2u);
    // With no label and no detected_provider in the record, both take the trimmed id, bare.
    const Json bare = {
        {"active", true},  // no "deepseek": the first enabled one
        {"api_key", "k-bare"},
        {"base_url", k_openai_url},
        {"caps", Json::array({"通用"})},
        {"chat_url", k_openai_url + "/chat/completions"},
        {"detected_provider", "bare"},
        {"detection", "user_config"},
        {"enabled", true},
        {"id", "bare"},
        {"key_configured", true},
        {"kind", "openai_compatible"},
        {"label", "bare"},
        {"model", "gpt-4.1"},
        {"role", "自定义接入"},
        {"source", "user"},
    };
    EXPECT_EQ(providers[0], bare);
    // Not active despite being enabled, because the first record already took that place. The
    // address loses its blanks and both trailing slashes.
    const Json full = {
        {"active", false},
        {"api_key", "k-full"},
        {"base_url", "https://f.test"},
        {"caps", Json::array({"a"})},
        {"chat_url", "https://f.test/chat/completions"},
        {"detected_provider", "qwen"},
        {"detection", "probed"},
        {"enabled", true},
        {"id", "full"},
        {"key_configured", true},
        {"kind", "custom_kind"},
        {"label", 42},
        {"model", nullptr},
        {"role", "r"},
        {"source", "user"},
    };
    EXPECT_EQ(providers[1], full);
}

TEST(LoadProviders, NoEntryCarriesAKeyWithoutBeingAsked) {
    // Both keys contain the word secret, so searching the dumped entry finds a key under whatever
    // member name it might slip in.
    ProviderFixture fixture(Environment{{"ARK_API_KEY", "ark-secret-1"}});
    fixture.home.write(".kelo/apis.json", R"({"providers":[{"id":"x","api_key":"x-secret-2"}]})");
    for (const Json& provider : load_providers(WithKeys::No)) {
        EXPECT_EQ(find_member(provider, "api_key"), nullptr) << provider.dump();
        EXPECT_EQ(provider.dump().find("secret"), std::string::npos) << provider.dump();
    }
}

TEST(ChatUrlFor, AppendsTheChatPathOnce) {
    struct Case {
        const char* base;
        const char* expected;
    };
    // The base is trimmed, loses its trailing slashes and then gets the path unless it already
    // ends with it. A full URL with a slash at the end thus gets no second path, while a base
    // ending in just /chat gets the whole of it: /chat/chat/completions. An empty or blank base
    // gives the bare path rather than an error.
    const Case cases[] = {
        {"https://api.test", "https://api.test/chat/completions"},
        {" https://api.test/v1/ ", "https://api.test/v1/chat/completions"},
        {"https://api.test/v1///", "https://api.test/v1/chat/completions"},
        {"https://api.test/v1/chat/completions", "https://api.test/v1/chat/completions"},
        {"https://api.test/v1/chat/completions/", "https://api.test/v1/chat/completions"},
        {"/chat/completions", "/chat/completions"},
        {"", "/chat/completions"},
        {"   ", "/chat/completions"},
        {"https://api.test/chat", "https://api.test/chat/chat/completions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(chat_url_for(c.base), c.expected);
    }
}

TEST(ProviderDefaults, FourRowsAndTheCompatibleFallback) {
    struct Case {
        const char* kind;
        const char* label;
        std::string base_url;
        const char* model;
        const char* role;
        std::vector<std::string> caps;
    };
    // Kinds are matched with case: Qwen is not qwen and gets the same values as openai, the row
    // that serves as the fallback for unknown kinds.
    const Case cases[] = {
        {"deepseek", "DeepSeek", k_deepseek_url, "deepseek-chat", "主对话 / 文档 / 推理",
         {"文档", "推理", "分析", "写作"}},
        {"qwen", "通义千问", k_qwen_url, "qwen3-coder-plus", "代码 / 前端 / 工具",
         {"代码", "前端", "工具", "造物"}},
        {"ark", "火山方舟 / 豆包", k_ark_url, "doubao-seed-1-6-251015", "多模态 / 造物 / 备用",
         {"造物", "多模态", "视觉", "代码"}},
        {"openai", "OpenAI Compatible", k_openai_url, "gpt-4.1", "自定义接入",
         {"通用"}},
        {"Qwen", "OpenAI Compatible", k_openai_url, "gpt-4.1", "自定义接入",
         {"通用"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const ProviderDefaults defaults = provider_defaults(c.kind);
        EXPECT_EQ(defaults.label, c.label);
        EXPECT_EQ(defaults.base_url, c.base_url);
        EXPECT_EQ(defaults.model, c.model);
        EXPECT_EQ(defaults.role, c.role);
        EXPECT_EQ(defaults.caps, c.caps);
    }
}

TEST(ProviderDefaults, BaseUrlsKeepTheirVendorPaths) {
    // These check the configured values themselves; chat_url_for only appends to them, so a lost
    // version segment would give wrong request addresses. Matching at the end also rules out a
    // trailing slash.
    EXPECT_TRUE(k_qwen_url.ends_with("/compatible-mode/v1"));
    EXPECT_TRUE(k_ark_url.ends_with("/api/v3"));
    EXPECT_TRUE(k_openai_url.ends_with("/v1"));
    // The DeepSeek root has a scheme and host only.
    EXPECT_EQ(k_deepseek_url.find('/', std::string("https://").size()), std::string::npos);
}

struct ActiveCase {
    const char* desc;
    std::map<std::string, std::string> environment;
    std::optional<std::string> apis;
    std::optional<std::string> expected_id;  // none: the failure
};

TEST(ActiveProvider, ActiveElseFirstEnabledElseTheFixedError) {
    // Disabled entries are not handed out: with ark both active and disabled the result is
    // deepseek, and with the only entry disabled the call fails although a key is set.
    const ActiveCase cases[] = {
        {"nothing configured", {}, std::nullopt, std::nullopt},
        {"only qwen", {{"DASHSCOPE_API_KEY", "sk-q"}}, std::nullopt, "qwen"},
        {"marked active", {{"DEEPSEEK_API_KEY", "sk-d"}}, R"({"active":"x","providers":[{"id":"x","api_key":"k"}]})",
         "x"},
        {"active disabled falls to the first enabled",
         {{"DEEPSEEK_API_KEY", "sk-d"}, {"ARK_API_KEY", "ark-key"}},
         R"({"active":"ark","disabled":["ark"]})",
         "deepseek"},
        {"everything disabled", {{"DEEPSEEK_API_KEY", "sk-d"}}, R"({"disabled":["deepseek"]})", std::nullopt},
    };
    for (const ActiveCase& c : cases) {
        SCOPED_TRACE(c.desc);
        ProviderFixture fixture(c.environment);
        if (c.apis) fixture.home.write(".kelo/apis.json", *c.apis);
        Result<Json> active = active_provider(WithKeys::Yes);
        // has_key must agree with active_provider: it reports a usable entry, so a key of a
        // disabled provider does not count.
        EXPECT_EQ(has_key(), c.expected_id.has_value());
        if (c.expected_id) {
            ASSERT_TRUE(active.ok()) << active.error().text;
            EXPECT_EQ(active.value()["id"], *c.expected_id);
            EXPECT_TRUE(find_member(active.value(), "api_key"));
            EXPECT_FALSE(find_member(must(active_provider(WithKeys::No)), "api_key"));
        } else {
            ASSERT_FALSE(active.ok());
            EXPECT_EQ(active.error().text, "还没启用可用 API 接入");
        }
    }
}

TEST(ActiveProvider, SeesAChangeOfTheFileAtTheNextCall) {
    ProviderFixture fixture(Environment{{"DEEPSEEK_API_KEY", "sk-d"}});
    EXPECT_EQ(must(active_provider(WithKeys::No))["id"], "deepseek");
    // Written between two calls in one process: a result cached from the first call would still
    // say deepseek.
    fixture.home.write(".kelo/apis.json", R"({"active":"x","providers":[{"id":"x","api_key":"k"}]})");
    EXPECT_EQ(must(active_provider(WithKeys::No))["id"], "x");
}

} // namespace
} // namespace kelo
