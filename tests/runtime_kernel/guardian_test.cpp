// The guardian: its provider chain, the request it sends and the replies it
// reads, against a real HTTP server on loopback and through the mock hooks.
#include "runtime_kernel/guardian.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/fake_http_server.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Where a test checks a verdict it parses this text first, so its spacing and key order don't
// matter there.
constexpr char k_verdict[] = R"({"decision":"approve","reason":"read-only"})";
// Each row holds 40 bytes and the longest name takes 36 plus its closing zero; a name of 40
// characters or more would not compile. A hook missing from this list would reach the tests from
// the caller's own environment.
constexpr char k_mock_variables[][40] = {"KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "KELO_GUARDIAN_MOCK_JSON",
                                          "KELO_GUARDIAN_MOCK_FAIL_PROVIDER_IDS", "KELO_GUARDIAN_MOCK_SLEEP_MS"};

// Serializing through Json escapes quotes, line breaks and fences in the content, so a test can
// pass raw model output and still get a valid body. Json::array states the one-element list
// outright instead of leaving nested braces to be read as an object or an array.
std::string chat_reply(std::string_view content) {
    return to_compact({{"choices", Json::array({{{"message", {{"content", content}, {"role", "assistant"}}}}})}});
}

// The defaults describe an entry the chain keeps: enabled, with its key configured and long
// enough. A case then spoils one field, so a dropped entry has one possible cause.
Json provider(std::string id, bool active = false, std::string key = "sk-test-key") {
    return {{"active", active},   {"api_key", std::move(key)}, {"enabled", true},
            {"id", std::move(id)}, {"key_configured", true},   {"label", "L"}};
}

// An entry without an id shows up as "?" instead of vanishing, so the comparison also catches one
// that should have been left out.
std::vector<std::string> ids_of(const std::vector<Json>& chain) {
    std::vector<std::string> ids;
    for (const Json& entry : chain) ids.push_back(text_or(entry, "id", "?"));
    return ids;
}

// No mock hook is set unless a test sets one, and no provider is known but
// those it defines.
class Guardian : public ::testing::Test {
protected:
    Guardian() {
        // The guards live as long as the fixture. A test's own ScopedEnv is made after them and so
        // overrides the unset state for its scope.
        for (const char* name : k_mock_variables) m_mocks.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }

    // Must stay above m_workspace: members are built in the order they are declared, and that
    // one's initializer reads m_home.path().
    testing::TempHome m_home;
    testing::ScopedEnv m_workspace{"KELO_WORKSPACE", m_home.path()};
    // Held by pointer so that the vector can grow without moving or copying the guards.
    std::vector<std::unique_ptr<testing::ScopedEnv>> m_mocks;
};

TEST(GuardianChain, ActiveFirstThenBuiltInsThenTheRest) {
    Json disabled = provider("off");
    disabled["enabled"] = false;
    Json unconfigured = provider("bare");
    unconfigured["key_configured"] = false;
    Json no_id = provider("");
    // The field is removed, not left empty, so the chain has to cope with a missing key.
    no_id.erase("id");
    struct Case {
        const char* desc;
        std::vector<Json> providers;
        std::vector<std::string> chain;
    };
    // In the first case qwen leads because it is active, and ark passes x because built-ins go
    // before other ids. The key " abc " has five characters but three once trimmed, and is
    // dropped; "abcd" with four is kept. Where x comes twice, the active entry decides its place,
    // ahead of the built-in qwen, and the id is listed once.
    const Case cases[] = {
        {"the active one, then the built-ins, then the rest",
         {provider("deepseek"), provider("x"), provider("qwen", true), provider("ark")},
         {"qwen", "deepseek", "ark", "x"}},
        {"a short key is never tried", {provider("deepseek", false, " abc "), provider("y", false, "abcd")}, {"y"}},
        {"disabled, unconfigured and id-less providers are left out",
         {disabled, unconfigured, no_id, provider("z")},
         {"z"}},
        {"an id once", {provider("x"), provider("x", true), provider("qwen")}, {"x", "qwen"}},
        {"nothing usable", {disabled}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(ids_of(guardian_chain(c.providers)), c.chain);
    }
}

TEST(ParseGuardianReply, ReadsTheFirstChoiceWithoutFences) {
    const Json verdict = must(parse_json(k_verdict));
    const std::string prose = "I think this is fine, the command only lists files in the project folder and changes "
                              "nothing on the disk at all.";
    struct Case {
        const char* desc;
        std::string body;
        // Set when the reply must parse to this value. Without it parsing must fail, with a
        // message that begins with error_start.
        std::optional<Json> verdict;
        std::string error_start = "";
    };
    // Fence marks go even when doubled, but the language word goes only in lower case: "```JSON"
    // leaves "JSON" in front of the object, which then fails to parse. Once the fences are gone
    // the whole content must be one JSON value, so a trailing " ok" fails too.
    const Case cases[] = {
        {"plain JSON", chat_reply(k_verdict), verdict},
        {"a json fence", chat_reply("```json\n" + std::string(k_verdict) + "\n```"), verdict},
        {"fences twice, white space around", chat_reply("  ```json```json" + std::string(k_verdict) + "``````  "),
         verdict},
        {"a bare fence", chat_reply("```\n" + std::string(k_verdict) + "\n```"), verdict},
        {"any JSON value is a verdict", chat_reply("[1]"), Json::array({1})},
        {"prose", chat_reply(prose), std::nullopt,
         "guardian content JSON invalid:[json.exception.parse_error.101] "},
        {"an upper-case fence leaves its letters", chat_reply("```JSON\n" + std::string(k_verdict) + "\n```"),
         std::nullopt, "guardian content JSON invalid:"},
        {"JSON with something after it", chat_reply(std::string(k_verdict) + " ok"), std::nullopt,
         "guardian content JSON invalid:"},
        {"a body that is no JSON", "<html>", std::nullopt, "guardian response JSON invalid:[json.exception."},
        {"no choices", R"({"choices":[]})", std::nullopt, "guardian response missing content"},
        {"content that is no text", R"({"choices":[{"message":{"content":null}}]})", std::nullopt,
         "guardian response missing content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<Json> parsed = parse_guardian_reply(c.body);
        if (c.verdict) {
            // ASSERT leaves the test before the next line reads a value that a failed result
            // doesn't have. It also ends the loop, so later cases don't run after such a failure.
            ASSERT_TRUE(parsed.ok()) << parsed.error().text;
            EXPECT_EQ(*parsed, *c.verdict);
        } else {
            ASSERT_FALSE(parsed.ok());
            // Just the start is compared, since what follows can hold the JSON library's own
            // wording.
            EXPECT_TRUE(parsed.error().text.starts_with(c.error_start)) << parsed.error().text;
        }
    }
    // The content is quoted up to its first 120 characters.
    Result<Json> parsed = parse_guardian_reply(chat_reply(prose));
    ASSERT_FALSE(parsed.ok());
    EXPECT_TRUE(parsed.error().text.ends_with("; content=" + std::string(take_chars(prose, 120))))
        << parsed.error().text;
    // The quoted content is the text after the fences are stripped: the backticks are gone while
    // the word JSON and the line break stay.
    Result<Json> upper = parse_guardian_reply(chat_reply("```JSON\n{}\n```"));
    ASSERT_FALSE(upper.ok());
    EXPECT_TRUE(upper.error().text.ends_with("; content=JSON\n{}")) << upper.error().text;
}

TEST_F(Guardian, WorkspaceSummaryNamesTheMarkersFound) {
    // With no marker found the label stays, followed by nothing.
    EXPECT_EQ(workspace_summary(m_home.path()), "root=" + m_home.path() + ", markers=");
    m_home.write("package.json", "{}");
    m_home.write("src-tauri/Cargo.toml", "");
    // A directory counts as a marker just as the two files do.
    ASSERT_TRUE(create_directories(m_home.path() + "/.git").ok());
    EXPECT_EQ(workspace_summary(m_home.path()), "root=" + m_home.path() + ", markers=package.json,src-tauri/Cargo.toml,.git");
}

TEST_F(Guardian, FirstProviderRefusedTheSecondAnswers) {
    testing::FakeHttpServer server;
    // Both providers share one server under different path prefixes, so the path tells who was
    // asked and the recorded list tells in which order.
    testing::ProviderEnvironment env({{"DEEPSEEK_API_KEY", "sk-deepseek-key"},
                                      {"DEEPSEEK_BASE_URL", server.url("/ds")},
                                      {"DASHSCOPE_API_KEY", "sk-qwen-key"},
                                      {"DASHSCOPE_BASE_URL", server.url("/qw")}});
    m_home.write("package.json", "{}");
    // A refusal must move the chain on to the next provider, not end it.
    server.enqueue("POST", "/ds/chat/completions", {.status = 401, .body = R"({"error":"bad key"})"});
    server.enqueue("POST", "/qw/chat/completions",
                   {.body = chat_reply("```json\n" + std::string(k_verdict) + "\n```")});

    const Json result = guardian_review("ls -la", "run_shell");

    EXPECT_EQ(result["review"], must(parse_json(k_verdict)));
    EXPECT_EQ(result["provider_id"], "qwen");
    EXPECT_EQ(result["provider"], "通义千问");
    EXPECT_EQ(result["model"], "qwen3-coder-plus");
    // Stops here if an attempt is missing, because indexing a constant Json array past its end is
    // undefined.
    ASSERT_EQ(result["attempts"].size(), 2u);
    const Json& refused = result["attempts"][0];
    EXPECT_EQ(refused["attempt"], 1);
    EXPECT_EQ(refused["provider_id"], "deepseek");
    EXPECT_EQ(refused["provider"], "DeepSeek");
    EXPECT_EQ(refused["model"], "deepseek-chat");
    EXPECT_EQ(refused["status"], "error");
    // The reason joins the status code, its standard phrase and the body the server sent.
    EXPECT_EQ(refused["reason"], R"(guardian API status 401 Unauthorized: {"error":"bad key"})");
    const Json& answered = result["attempts"][1];
    // The elapsed time varies from run to run, so it is copied from the answer itself and checked
    // for its type below. Comparing the whole object also proves that a successful attempt carries
    // no reason.
    EXPECT_EQ(answered, Json({{"attempt", 2},
                              {"elapsed_ms", answered["elapsed_ms"]},
                              {"model", "qwen3-coder-plus"},
                              {"provider", "通义千问"},
                              {"provider_id", "qwen"},
                              {"status", "ok"}}));
    EXPECT_TRUE(answered["elapsed_ms"].is_number_unsigned());
    // The total covers the whole chain, the refused attempt included, so it can't be less than the
    // last attempt's own time.
    EXPECT_GE(result["elapsed_ms"].get<uint64_t>(), answered["elapsed_ms"].get<uint64_t>());

    const std::vector<testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-deepseek-key");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-qwen-key");
    EXPECT_TRUE(requests[1].header("content-type").starts_with("application/json"));
    // The doubled backslashes are meant: the prompt holds a backslash and the letter n, not real
    // line breaks. Serializing the request escapes that backslash once more.
    const std::string user_text = "命令:\\nls -la\\n\\n任务目标:\\nrun_shell\\n\\nworkspace 摘要:\\nroot=" + m_home.path() +
                                  ", markers=package.json";
    const std::string system_prompt =
        "你是 KELO 安全审批官。基于命令、任务目标和 workspace 摘要判断是否可自动批准。只输出 JSON,格式为 "
        "{\"decision\":\"approve|deny|ask_user\",\"reason\":\"...\"}。不要输出 markdown。";
    // The size is in bytes, and a Chinese character takes three in UTF-8. It guards the exact
    // punctuation: a full-width comma after JSON in place of the ASCII one would make 212.
    EXPECT_EQ(system_prompt.size(), 210u);
    // The body is compared as text, so an added field, another key order or a temperature written
    // as 0.0 fails the test.
    EXPECT_EQ(requests[1].body, to_compact({{"messages", Json::array({{{"content", system_prompt}, {"role", "system"}},
                                                                       {{"content", user_text}, {"role", "user"}}})},
                                            {"model", "qwen3-coder-plus"},
                                            {"stream", false},
                                            {"temperature", 0}}));
}

TEST_F(Guardian, EveryProviderFailingGivesTheChainFailure) {
    testing::FakeHttpServer server;
    // The two providers fail in different ways: deepseek answers with prose, while qwen points at
    // a loopback port where the test counts on no one listening, so its request itself fails.
    testing::ProviderEnvironment env({{"DEEPSEEK_API_KEY", "sk-deepseek-key"},
                                      {"DEEPSEEK_BASE_URL", server.url("/ds")},
                                      {"DASHSCOPE_API_KEY", "sk-qwen-key"},
                                      {"DASHSCOPE_BASE_URL", "http://127.0.0.1:9/qw"}});
    server.enqueue("POST", "/ds/chat/completions", {.body = chat_reply("Sure, that looks fine.\n\tGo ahead.")});

    const Json result = guardian_review("make build", "run_shell");

    ASSERT_FALSE(result.contains("review"));
    ASSERT_EQ(result["attempts"].size(), 2u);
    const std::string prose_reason = result["attempts"][0]["reason"];
    // The parser's message makes it longer than 180 characters.
    EXPECT_TRUE(prose_reason.starts_with("guardian content JSON invalid:")) << prose_reason;
    // 180 characters are kept and three dots added. They are counted as characters, not bytes.
    EXPECT_EQ(count_chars(prose_reason), 183u);
    EXPECT_TRUE(prose_reason.ends_with("...")) << prose_reason;
    const std::string refused_reason = result["attempts"][1]["reason"];
    EXPECT_TRUE(refused_reason.starts_with("guardian request failed:")) << refused_reason;
    // The final reason joins the attempts in chain order as id:reason, using the reasons already
    // shortened and not the full messages.
    EXPECT_EQ(result["reason"], "guardian provider chain failed: deepseek:" + prose_reason + "; qwen:" + refused_reason);
    EXPECT_TRUE(result["elapsed_ms"].is_number_unsigned());
}

TEST_F(Guardian, WithoutUsableProviderNothingIsTried) {
    testing::ProviderEnvironment env;
    // Comparing the whole object shows that with nothing tried there is no elapsed_ms either.
    EXPECT_EQ(guardian_review("make build", "run_shell"),
              Json({{"attempts", Json::array()}, {"reason", "还没启用可用 API 接入"}}));
    // An order that is empty, or just blanks and commas, names no provider.
    for (const char* order : {"", " , ,"}) {
        testing::ScopedEnv mock("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", order);
        EXPECT_EQ(guardian_review("make build", "run_shell"),
                  Json({{"attempts", Json::array()}, {"reason", "还没启用可用 API 接入"}}));
    }
}

// With no mock order set, the chain still comes from the configured providers, which is why
// deepseek is named; the mock verdict replaces just the HTTP exchange.
TEST_F(Guardian, AMockVerdictStandsInForTheRealChainsRequest) {
    testing::FakeHttpServer server;  // fails the test on any request
    testing::ProviderEnvironment env({{"DEEPSEEK_API_KEY", "sk-deepseek-key"}, {"DEEPSEEK_BASE_URL", server.url("/ds")}});
    testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", k_verdict);
    const Json result = guardian_review("make build", "run_shell");
    EXPECT_EQ(result["provider_id"], "deepseek");
    EXPECT_EQ(result["review"], must(parse_json(k_verdict)));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Guardian, MockOrderAndFailList) {
    // These two guards span all three blocks below. The fail list set inside a block must be gone
    // at its closing brace, or the last block would report a listed failure instead of the bad
    // JSON.
    testing::ScopedEnv order("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "a, b");
    testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", k_verdict);
    {
        // Blanks around an id are trimmed and the empty entry after the comma is ignored, so this
        // fails a and leaves b to answer.
        testing::ScopedEnv failing("KELO_GUARDIAN_MOCK_FAIL_PROVIDER_IDS", " a ,");
        const Json result = guardian_review("make build", "run_shell");
        EXPECT_EQ(result["provider_id"], "b");
        // A provider named by the mock order has no label of its own, so its id serves as one.
        EXPECT_EQ(result["provider"], "b");
        EXPECT_EQ(result["model"], "mock-model");
        EXPECT_EQ(result["review"], must(parse_json(k_verdict)));
        ASSERT_EQ(result["attempts"].size(), 2u);
        EXPECT_EQ(result["attempts"][0]["reason"], "mock provider failure:a");
        EXPECT_EQ(result["attempts"][0]["status"], "error");
        EXPECT_EQ(result["attempts"][1]["status"], "ok");
        EXPECT_FALSE(result["attempts"][1].contains("reason"));
    }
    {
        testing::ScopedEnv failing("KELO_GUARDIAN_MOCK_FAIL_PROVIDER_IDS", "a,b");
        const Json result = guardian_review("make build", "run_shell");
        EXPECT_EQ(result["reason"], "guardian provider chain failed: a:mock provider failure:a; b:mock provider failure:b");
        EXPECT_EQ(result["attempts"].size(), 2u);
    }
    {
        // Hides the valid verdict for this block, so a now fails while its mock answer is parsed.
        testing::ScopedEnv invalid("KELO_GUARDIAN_MOCK_JSON", "{");
        const Json result = guardian_review("make build", "run_shell");
        EXPECT_TRUE(text_or(result, "reason").starts_with("guardian provider chain failed: a:mock JSON invalid:"))
            << result.dump();
    }
}

TEST_F(Guardian, MockPauseOnlyForDigits) {
    testing::ScopedEnv order("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "a");
    testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", k_verdict);
    // A leading plus sign is accepted. The lower bound proves that the pause really takes place.
    for (const char* pause : {"+300", "300"}) {
        testing::ScopedEnv sleep("KELO_GUARDIAN_MOCK_SLEEP_MS", pause);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(guardian_review("make build", "run_shell")["provider_id"], "a");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300)) << pause;
    }
    // Were the trailing blank or the exponent accepted, "30000 " and "3e4" would each pause for 30
    // seconds. The limit of 15 seconds catches that and still leaves room for a slow machine.
    for (const char* pause : {"0", "-300", "30000 ", "3e4"}) {
        testing::ScopedEnv sleep("KELO_GUARDIAN_MOCK_SLEEP_MS", pause);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(guardian_review("make build", "run_shell")["provider_id"], "a");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(15000)) << pause;
    }
}

TEST_F(Guardian, AttemptReasonsAreOneLineOfAtMost180Characters) {
    testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", k_verdict);
    const std::string prefix = "mock provider failure:";  // 22 characters
    const std::string fits(158, 'x');
    // With the prefix this makes 22 + 159 = 181 characters, one too many. The cut keeps 180, so
    // the closing z is the one character lost.
    const std::string too_long = std::string(158, 'y') + "z";
    struct Case {
        const char* desc;
        std::string id;
        std::string reason;
    };
    // In the last case the two line breaks in a row become a single blank, not two.
    const Case cases[] = {
        {"180 characters stay whole", fits, prefix + fits},
        {"181 characters are cut", too_long, prefix + std::string(158, 'y') + "..."},
        {"line breaks and tabs become blanks", "a\tb\n\nc", prefix + "a b c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The same id is both the whole order and the fail list, so the chain has one attempt and
        // it fails with the id in its reason.
        testing::ScopedEnv order("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", c.id);
        testing::ScopedEnv failing("KELO_GUARDIAN_MOCK_FAIL_PROVIDER_IDS", c.id);
        const Json result = guardian_review("make build", "run_shell");
        ASSERT_EQ(result["attempts"].size(), 1u);
        EXPECT_EQ(result["attempts"][0]["reason"], c.reason);
        // The id in front of the colon keeps its tabs and line breaks; just the reason after it is
        // flattened and cut.
        EXPECT_EQ(result["reason"], "guardian provider chain failed: " + c.id + ":" + c.reason);
    }
}

TEST(AttemptSummary, FallsBackToStatusAndUnknown) {
    // A reason wins over the status when both are present. Without a reason the status is used,
    // and without either the word error.
    EXPECT_EQ(attempt_summary({{"provider_id", "a"}, {"reason", "r"}, {"status", "error"}}), "a:r");
    EXPECT_EQ(attempt_summary({{"status", "ok"}}), "unknown:ok");
    EXPECT_EQ(attempt_summary(Json::object()), "unknown:error");
}

} // namespace
} // namespace kelo
