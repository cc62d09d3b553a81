/*
 * Checks the commands that save, switch and activate API providers by running them in a temporary
 * home and comparing the answer and the stored .kelo/apis.json with expected JSON. A command test
 * sets up the home first, then the provider variables and, where needed, an existing file, because
 * the result depends on all three. Stored state is read back through stored_file, while a counted
 * settings_status callback shows whether and when the answer was built. Key cleaning and id
 * slugging have their own tables and need no home.
 */
#include "config/provider_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "config/api_config.h"
#include "config/settings_status.h"
#include "build_settings.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"
#include "support/together.h"

namespace kelo {
namespace {

using Environment = std::map<std::string, std::string>;

// The base URLs come from the build settings, so the expected records follow whatever values this
// build uses.
const std::string k_qwen_url = build::k_qwen_base_url;
const std::string k_ark_url = build::k_ark_base_url;
const std::string k_openai_url = build::k_openai_base_url;
const std::string k_deepseek_url = build::k_deepseek_base_url;

// JSON arrays compare in order, so these lists must match the stored caps in sequence as well as
// in content.
const Json k_qwen_caps = Json::array({"代码", "前端", "工具", "造物"});
const Json k_ark_caps = Json::array({"造物", "多模态", "视觉", "代码"});
const Json k_deepseek_caps =
    Json::array({"文档", "推理", "分析", "写作"});
const Json k_openai_caps = Json::array({"通用"});

// Expected when a key has a form worth probing but the probe fails. The text ends open because the
// cases append the reason, such as "mock probe failure".
const std::string k_key_not_recognised =
    std::string("无法自动识别 API Key。请补充 Provider/Base URL/模型名后再接入。千问 Base URL: ") + k_qwen_url + "。最后探测结果: ";
// Expected when neither the typed fields nor the form of the key match a rule. No probe runs then,
// so there is no reason to append.
const std::string k_provider_not_recognised = std::string("无法自动识别 API Provider。请填写 Base URL 或模型名,例如千问: ") + k_qwen_url + "。";

// Builds the complete stored shape with its eleven keys. Tests compare it as a whole, so a key
// added to or missing from the stored record fails even when the other values are right. The id
// and the detected kind are separate because a typed id such as my_provider_2 can belong to a
// deepseek record.
Json record(const std::string& id, const std::string& label, const std::string& base_url, const std::string& model,
            const std::string& key, bool enabled, const Json& caps, const std::string& role,
            const std::string& detected, const std::string& detection) {
    return {{"api_key", key},   {"base_url", base_url},      {"caps", caps},          {"detected_provider", detected},
            {"detection", detection}, {"enabled", enabled}, {"id", id},              {"kind", "openai_compatible"},
            {"label", label},   {"model", model},            {"role", role}};
}

// Fits an activated save with the default model and URL. Cases with qwen-max or a record that is
// off call record directly.
Json qwen_record(const std::string& key, const std::string& detection, const std::string& label = "通义千问") {
    return record("qwen", label, k_qwen_url, "qwen3-coder-plus", key, true, k_qwen_caps, "代码 / 前端 / 工具", "qwen",
                  detection);
}

// The file as the next reader sees it; null when there is none.
Json stored_file(const testing::TempHome& home) {
    const std::optional<std::string> content = home.read(".kelo/apis.json");
    return content ? Json::parse(*content) : Json();
}

struct SaveCase {
    const char* desc;
    // Filled by position in the table: id, label, base URL, model, key, and whether to activate.
    SaveProviderArgs args;
    Environment environment;
    Json expected_record;           // null: the command fails
    // For a save that does not activate, this is the id that stays active, not the saved one.
    std::string expected_active;
    std::string expected_error;
};

// Typed fields and the form of the key are tried before a probe. With sk-proj-abc123 the mock is
// set to fail, yet the save succeeds as "inferred"; sk-abc12345 with no telling field goes to the
// mock and is stored as "probed". The id openai with its default label and a blank URL tells
// nothing either, so that case probes and ends up as ark.
TEST(SaveApiProvider, DetectsTheKindAndStoresExactlyTheRecord) {
    const SaveCase cases[] = {
        {"probe mode with the mock naming qwen",
         {"auto", "", "", "", "sk-abc12345", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", "qwen"}},
         qwen_record("sk-abc12345", "probed"), "qwen", ""},
        {"the mock value is trimmed and lower-cased",
         {"", "", "", "", "sk-abc12345", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", " QWEN "}},
         qwen_record("sk-abc12345", "probed"), "qwen", ""},
        {"the mock failing",
         {"auto", "", "", "", "sk-abc12345", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", "fail"}},
         Json(), "", k_key_not_recognised + "mock probe failure"},
        {"an unknown mock value",
         {"auto", "", "", "", "sk-abc12345", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", "Other"}},
         Json(), "", k_key_not_recognised + "unknown mock provider other"},
        {"the id openai and the default label still probe",
         {"openai", "OpenAI Compatible", " ", "", "sk-abc12345", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", "ark"}},
         record("ark", "OpenAI Compatible", k_ark_url, "doubao-seed-1-6-251015", "sk-abc12345", true, k_ark_caps,
                "多模态 / 造物 / 备用", "ark", "probed"),
         "ark", ""},
        {"a waiting label of the page probes and is stored as typed",
         {"auto", " 自动 ", "", "", "sk-abc12345", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", "deepseek"}},
         record("deepseek", "自动", k_deepseek_url, "deepseek-chat", "sk-abc12345", true,
                k_deepseek_caps, "主对话 / 文档 / 推理", "deepseek", "probed"),
         "deepseek", ""},
        {"a project key is inferred, never probed",
         {"auto", "", "", "", "sk-proj-abc123", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", "fail"}},
         record("openai", "OpenAI Compatible", k_openai_url, "gpt-4.1", "sk-proj-abc123", true, k_openai_caps,
                "自定义接入", "openai", "inferred"),
         "openai", ""},
        {"a key of another form matches no rule",
         {"auto", "", "", "", "abc-123456789", true}, {{"KELO_API_PROVIDER_PROBE_MOCK", "qwen"}},
         Json(), "", k_provider_not_recognised},
        {"a base URL with volces gives ark with its default model",
         {"auto", "", "https://ark.cn-beijing.volces.com/api/v3/", "", "k-volc-1", true}, {},
         record("ark", "火山方舟 / 豆包", "https://ark.cn-beijing.volces.com/api/v3", "doubao-seed-1-6-251015",
                "k-volc-1", true, k_ark_caps, "多模态 / 造物 / 备用", "ark", "inferred"),
         "ark", ""},
        {"ark inside a longer word counts",
         {"auto", " Spark ", "", "", "xyz-key", true}, {},
         record("ark", "Spark", k_ark_url, "doubao-seed-1-6-251015", "xyz-key", true, k_ark_caps,
                "多模态 / 造物 / 备用", "ark", "inferred"),
         "ark", ""},
        {"deepseek wins over later rules; a typed id is slugged",
         {"My Provider-2", "", "https://api.deepseek.com/qwen", " m1 ", "sk-abc12345", true}, {},
         record("my_provider_2", "DeepSeek", "https://api.deepseek.com/qwen", "m1", "sk-abc12345", true,
                k_deepseek_caps, "主对话 / 文档 / 推理", "deepseek", "inferred"),
         "my_provider_2", ""},
        {"an id of Chinese characters only is stored as custom",
         {"通义", "", "", "", "key-cn-1", true}, {},
         record("custom", "通义千问", k_qwen_url, "qwen3-coder-plus", "key-cn-1", true, k_qwen_caps,
                "代码 / 前端 / 工具", "qwen", "inferred"),
         "custom", ""},
        {"a model naming qwen with a bearer-prefixed key",
         {"auto", "", "", "qwen-max", "  Bearer Bearer bearer sk-q1  ", true}, {},
         record("qwen", "通义千问", k_qwen_url, "qwen-max", "sk-q1", true, k_qwen_caps,
                "代码 / 前端 / 工具", "qwen", "inferred"),
         "qwen", ""},
        {"not activated: stored off, active left as it was",
         {"auto", "", "", "qwen-max", "sk-q1", false}, {},
         record("qwen", "通义千问", k_qwen_url, "qwen-max", "sk-q1", false, k_qwen_caps,
                "代码 / 前端 / 工具", "qwen", "inferred"),
         "deepseek", ""},
        {"a key of blanks", {"auto", "", "", "qwen", "   ", true}, {}, Json(), "", "API key 不能为空"},
        {"a bearer prefix and blanks", {"auto", "", "", "qwen", "Bearer    ", true}, {}, Json(), "",
         "API key 不能为空"},
    };
    // A failed ASSERT leaves the whole test, not just this pass, so the cases after it do not run.
    // The trace tells which one stopped it.
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new home for each pass keeps one case's record out of the next, which matters because
        // the providers array is compared as a whole.
        testing::TempHome home;
        testing::ProviderEnvironment variables(c.environment);
        int status_calls = 0;
        // The configuration is read at the moment of the call, so "seen" holds the new record only
        // if the save has already reached the file.
        const ProviderCommandOptions options{.settings_status = [&] {
            ++status_calls;
            return Json{{"seen", read_api_config()}};
        }};
        Result<Json> saved = save_api_provider(c.args, options);
        if (c.expected_record.is_null()) {
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.error().text, c.expected_error);
            EXPECT_FALSE(home.read(".kelo/apis.json").has_value()) << "nothing may be written";
            EXPECT_EQ(status_calls, 0);
            // A failed save has neither an answer nor a file, so the checks below would have
            // nothing to read.
            continue;
        }
        ASSERT_TRUE(saved.ok()) << saved.error().text;
        const Json file = stored_file(home);
        // Comparing with a one-element array also shows that no second record was stored beside
        // the saved one.
        EXPECT_EQ(file["providers"], Json::array({c.expected_record}));
        EXPECT_EQ(file["active"], c.expected_active);
        // The one case that does not activate detects qwen, so that id is written out here;
        // another such case for a different kind would need its own expected list. Such a save
        // marks the provider off in two places: enabled is false in the record and the id is in
        // disabled.
        EXPECT_EQ(file["disabled"], c.args.activate ? Json::array() : Json::array({"qwen"}));
        // The answer is built after the write.
        EXPECT_EQ(status_calls, 1);
        EXPECT_EQ(saved.value(), Json({{"seen", file}}));
    }
}

// The file starts with two records for qwen, one with blanks around its id. Ids are compared
// trimmed, so both give way to the single new record and three providers become two.
TEST(SaveApiProvider, ReplacesTheSameKindWholeAndKeepsOtherKeys) {
    testing::TempHome home;
    testing::ProviderEnvironment variables;
    home.write(".kelo/apis.json", R"({"active":"x","custom_key":{"a":1},"disabled":["qwen","zz"],
        "providers":[{"id":"x","api_key":"k-x"},{"id":"qwen","api_key":"old","model":"old-model","extra":1},
                     {"id":" qwen ","api_key":"shadow"}]})");
    // The model name contains qwen, so the kind is inferred and auto becomes the id qwen, which is
    // what makes the save meet the old records.
    ASSERT_TRUE(save_api_provider({"auto", "", "", "qwen-plus", "sk-new1", true}, {}).ok());
    const Json file = stored_file(home);
    EXPECT_EQ(file["custom_key"], Json({{"a", 1}}));
    EXPECT_EQ(file["active"], "qwen");
    // Activating takes qwen off the list, while zz stays although no provider has that id.
    EXPECT_EQ(file["disabled"], Json::array({"zz"}));
    ASSERT_EQ(file["providers"].size(), 2u);
    // A record that is not being saved keeps just its own two keys and is not filled up with
    // missing fields.
    EXPECT_EQ(file["providers"][0], Json({{"api_key", "k-x"}, {"id", "x"}}));
    EXPECT_EQ(file["providers"][1]["api_key"], "sk-new1");
    EXPECT_EQ(file["providers"][1]["model"], "qwen-plus");
    // A merge of old and new fields would have let this key survive.
    EXPECT_EQ(find_member(file["providers"][1], "extra"), nullptr);
    // Compares raw text, so the layout on disk must be exactly what to_pretty gives, which parsed
    // JSON could not show.
    EXPECT_EQ(home.read(".kelo/apis.json"), to_pretty(file));
    struct stat info {};
    ASSERT_EQ(::stat((home.data_dir() + "/apis.json").c_str(), &info), 0);
    // st_mode also carries the file type, so the mask leaves only the permission bits. The file
    // holds API keys as plain text, hence read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SaveApiProvider, AnUnreadableFileIsKeptAsideAndReplacedByTheDefaultPlusTheChange) {
    testing::TempHome home;
    testing::ProviderEnvironment variables;
    // The text breaks off after a comma, so it does not parse, yet it holds a key the user may
    // want back.
    home.write(".kelo/apis.json", "{\"providers\": [{\"id\": \"x\", \"api_key\": \"sk-hand-edited\"},");
    ASSERT_TRUE(save_api_provider({"auto", "", "", "qwen-plus", "sk-new1", true}, {}).ok());
    const Json file = stored_file(home);
    EXPECT_EQ(file["active"], "qwen");
    // The record x is not salvaged from the broken text; qwen is the only provider in the new
    // file.
    EXPECT_EQ(file["providers"].size(), 1u);
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(home.data_dir())) {
        const std::string name = entry.path().filename().string();
        // The rest of the name is left open, so the copy is found by its prefix and then
        // recognised by the key inside it.
        if (name.starts_with("apis.json.bad-")) kept = home.read(".kelo/" + name)->find("sk-hand-edited") != std::string::npos;
    }
    EXPECT_TRUE(kept);
}

TEST(SaveApiProvider, SavesMadeAtOnceAllLand) {
    testing::TempHome home;
    testing::ProviderEnvironment variables;
    // The window and a headless server each read, change and rewrite the file.
    constexpr int k_writers = 6;
    constexpr int k_saves = 5;
    testing::run_together(k_writers, [](int writer) {
        for (int i = 0; i < k_saves; ++i) {
            // An id of its own for each save, such as p2_3, keeps one save from replacing
            // another's record. Lower-case letters, digits and single underscores pass the slug
            // unchanged.
            const std::string id = "p" + std::to_string(writer) + "_" + std::to_string(i);
            // The base URL settles the kind as deepseek, so these saves need no probe.
            Result<Json> saved = save_api_provider({id, "", "https://api.deepseek.com", "m", "sk-" + id, true},
                                                   {.settings_status = nullptr});
            // EXPECT lets a writer go on with its remaining saves after a failure, where ASSERT
            // would leave the lambda.
            EXPECT_TRUE(saved.ok()) << saved.error().text;
        }
    });
    std::set<std::string> ids;
    const Json file = stored_file(home);
    for (const Json& record : file["providers"]) ids.insert(record["id"].get<std::string>());
    // 6 writers with 5 saves each must leave 30 ids. If two saves read the same old file and both
    // rewrote it, the later one would drop the other's record and the count would fall short.
    EXPECT_EQ(ids.size(), static_cast<size_t>(k_writers * k_saves));
}

TEST(ProviderCommands, AnswerWithTheSettingsStatusUnlessToldOtherwise) {
    testing::TempHome home;
    testing::ProviderEnvironment variables(Environment{{"DEEPSEEK_API_KEY", "sk-env-deepseek-1"}});
    Result<Json> saved = save_api_provider({"auto", "", "", "qwen-max", "sk-q1-secret", true}, {});
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    // The right side is computed after the save, so both sides must describe the same file and
    // environment.
    EXPECT_EQ(saved.value(), settings_status());
    EXPECT_EQ(saved.value()["api"]["active_id"], "qwen");
    Result<Json> switched = set_api_provider_enabled("qwen", false, {});
    ASSERT_TRUE(switched.ok()) << switched.error().text;
    EXPECT_EQ(switched.value(), settings_status());
    // With qwen off, the key in the environment makes deepseek usable, so active moves there
    // although no deepseek record was saved.
    EXPECT_EQ(switched.value()["api"]["active_id"], "deepseek");
    // Searching the whole answer as text catches the saved key in whatever field it might turn up.
    EXPECT_EQ(to_compact(switched.value()).find("sk-q1-secret"), std::string::npos);
}

// Only a key is passed, so the kind must come from its form or from a probe. This one has the form
// that probes, and the mock names ark.
TEST(SaveKey, SavesLikeAnAutoProviderAndAnswersNull) {
    testing::TempHome home;
    testing::ProviderEnvironment variables(Environment{{"KELO_API_PROVIDER_PROBE_MOCK", "ark"}});
    int status_calls = 0;
    const ProviderCommandOptions options{.settings_status = [&] {
        ++status_calls;
        // A text makes the difference visible: if save_key handed on the callback's result, the
        // answer would not be null.
        return Json("status");
    }};
    Result<Json> saved = save_key("sk-abc12345", options);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    EXPECT_TRUE(saved.value().is_null());
    EXPECT_EQ(status_calls, 0);
    EXPECT_EQ(stored_file(home)["active"], "ark");
    // Once the prefix is stripped nothing is left, so this counts as an empty key.
    Result<Json> failed = save_key("bearer ", options);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "API key 不能为空");
}

// Bearer is stripped first, as often as it repeats, and bearer after it, with no way back. So
// "Bearer bearer sk-1" gives sk-1, but "bearer Bearer sk-1" loses only its first word. Other
// spellings such as BEARER stay part of the key.
TEST(CleanApiKey, StripsBlanksAndBearerPrefixes) {
    struct Case {
        const char* given;
        const char* expected;  // nullptr: the empty-key error
    };
    // The bytes E3 80 80 are the UTF-8 form of the ideographic space, which is trimmed like an
    // ASCII blank.
    const Case cases[] = {
        {"  sk-1  ", "sk-1"},
        {"Bearer sk-1", "sk-1"},
        {"Bearer Bearer  sk-1", "sk-1"},
        {"bearer sk-1", "sk-1"},
        {"Bearer bearer sk-1", "sk-1"},
        {"bearer Bearer sk-1", "Bearer sk-1"},
        {"BEARER sk-1", "BEARER sk-1"},
        {"\xE3\x80\x80sk-1\t", "sk-1"},
        {"", nullptr},
        {" \n ", nullptr},
        {"Bearer ", nullptr},
        {"Bearer   \t", nullptr},
        {"Bearer bearer ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Result<std::string> key = clean_api_key(c.given);
        if (c.expected) {
            ASSERT_TRUE(key.ok());
            EXPECT_EQ(key.value(), c.expected);
        } else {
            ASSERT_FALSE(key.ok());
            EXPECT_EQ(key.error().text, "API key 不能为空");
        }
    }
}

// Letters are lower-cased, and a run of blanks, dashes or underscores becomes one underscore, with
// none left at the ends: __a--b__ gives a_b. Other characters vanish without leaving a gap, so
// a.b!c gives abc. If nothing remains, the slug is custom.
TEST(ProviderIdSlug, KeepsAsciiLettersAndDigitsWithSingleUnderscores) {
    struct Case {
        const char* id;
        // Stands in only for a blank id. "---" is not blank, so it gives custom even though its
        // label would make a good slug.
        const char* label;
        const char* expected;
    };
    // The literal with the ideographic space is split before b because b is a hex digit and would
    // otherwise be read as part of the escape.
    const Case cases[] = {
        {"My Provider-2", "", "my_provider_2"},
        {"通义千问", "", "custom"},
        {"  ", "Team  Gateway", "team_gateway"},
        {"__a--b__", "", "a_b"},
        {"a.b!c", "", "abc"},
        {"a\xE3\x80\x80" "b", "", "a_b"},
        {"x\xC3\xBCy", "", "xy"},
        {"", "", "custom"},
        {"---", "label", "custom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(provider_id_slug(c.id, c.label), c.expected);
    }
}

struct SwitchCase {
    const char* desc;
    Environment environment;
    const char* apis;  // nullptr: no file
    // Given as typed; " Ark " reaches the command with its blanks and capital.
    const char* id;
    bool enabled;
    // Empty when no usable provider is left.
    std::string expected_active;
    Json expected_disabled;
};

// The disabled list is changed first in effect, and active then has to fit it: with x off and a
// deepseek key in the environment, active goes from x to deepseek. Switching on makes a provider
// active only if it is usable. The record x with enabled false leaves the disabled list empty, but
// ark stays active.
TEST(SetProviderEnabled, SwitchesAndKeepsActiveOnAUsableProvider) {
    const SwitchCase cases[] = {
        {"switching off the current moves active to the other usable one",
         {{"DEEPSEEK_API_KEY", "sk-d"}},
         R"({"active":"x","providers":[{"id":"x","api_key":"k"}]})",
         "x", false, "deepseek", Json::array({"x"})},
        {"switching off the only one leaves active empty",
         {},
         R"({"active":"x","providers":[{"id":"x","api_key":"k"}]})",
         "x", false, "", Json::array({"x"})},
        {"switching on a disabled environment provider makes it active",
         {{"DASHSCOPE_API_KEY", "sk-q"}, {"DEEPSEEK_API_KEY", "sk-d"}},
         R"({"active":"deepseek","disabled":["qwen"]})",
         "qwen", true, "qwen", Json::array()},
        {"the id is slugged first",
         {{"DEEPSEEK_API_KEY", "sk-d"}, {"ARK_API_KEY", "ark-k"}},
         nullptr,
         " Ark ", false, "deepseek", Json::array({"ark"})},
        {"switching off another provider leaves active alone",
         {{"DEEPSEEK_API_KEY", "sk-d"}, {"ARK_API_KEY", "ark-k"}},
         R"({"active":"ark"})",
         "deepseek", false, "ark", Json::array({"deepseek"})},
        {"a record switched off by its own flag stays off; active moves on",
         {{"ARK_API_KEY", "ark-k"}},
         R"({"active":"ark","providers":[{"id":"x","api_key":"k","enabled":false}]})",
         "x", true, "ark", Json::array()},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        testing::ProviderEnvironment variables(c.environment);
        // With no file, the providers come from the environment alone. The command still creates
        // the file, so the checks below can read it.
        if (c.apis) home.write(".kelo/apis.json", c.apis);
        int status_calls = 0;
        const ProviderCommandOptions options{.settings_status = [&] {
            ++status_calls;
            return Json{{"seen", read_api_config()}};
        }};
        Result<Json> switched = set_api_provider_enabled(c.id, c.enabled, options);
        ASSERT_TRUE(switched.ok()) << switched.error().text;
        const Json file = stored_file(home);
        EXPECT_EQ(file["active"], c.expected_active);
        EXPECT_EQ(file["disabled"], c.expected_disabled);
        EXPECT_EQ(status_calls, 1);
        EXPECT_EQ(switched.value(), Json({{"seen", file}}));
    }
}

// The environment has a key for deepseek only and there is no file, so qwen is not a known
// provider and cannot be activated.
TEST(SetProviderEnabled, AnUnknownIdFailsAndWritesNothing) {
    testing::TempHome home;
    testing::ProviderEnvironment variables(Environment{{"DEEPSEEK_API_KEY", "sk-d"}});
    Result<Json> switched = activate_api_provider("qwen", {});
    ASSERT_FALSE(switched.ok());
    EXPECT_EQ(switched.error().text, "这个 API 接入还没绑定");
    EXPECT_FALSE(home.read(".kelo/apis.json").has_value());
    // A record without a key is not in the list either.
    home.write(".kelo/apis.json", R"({"providers":[{"id":"nokey"}]})");
    ASSERT_FALSE(set_provider_enabled("nokey", false, {}).ok());
    // Compares the exact text, so even rewriting the same content in another layout would fail.
    EXPECT_EQ(home.read(".kelo/apis.json"), R"({"providers":[{"id":"nokey"}]})");
}

TEST(ActivateApiProvider, SwitchesOnAndMakesCurrent) {
    testing::TempHome home;
    testing::ProviderEnvironment variables(Environment{{"DEEPSEEK_API_KEY", "sk-d"}, {"ARK_API_KEY", "ark-k"}});
    home.write(".kelo/apis.json", R"({"active":"deepseek","disabled":["ark"]})");
    ASSERT_TRUE(activate_api_provider("ark", {}).ok());
    // Compares the whole file: activating clears ark from disabled and adds no providers entry,
    // since ark's key comes from the environment.
    EXPECT_EQ(stored_file(home), Json::parse(R"({"active":"ark","disabled":[]})"));
}

} // namespace
} // namespace kelo
