/*
 * Runs probe_provider against a local HTTP server whose queued replies decide how each candidate
 * endpoint behaves. The tests fix the order qwen, deepseek, openai, ark: the first endpoint with a
 * usable chat reply names the kind, and when none has one the error text comes from ark alone.
 * Later tests go through probe_provider_thread and save_api_provider, where the outcome ends up in
 * the stored configuration or at the end of an error message. Replies have to be queued before the
 * call; the recorded requests are read after it.
 */
#include "config/provider_probe.h"

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "config/provider_commands.h"
#include "config/api_config.h"
#include "build_settings.h"
#include "common/text.h"
#include "support/fake_http_server.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::FakeHttpServer;
using testing::FakeResponse;

constexpr char k_key[] = "sk-probe-secret-123";

// Each candidate under its own path of one local server.
ProbeBaseUrls local_urls(const FakeHttpServer& server) {
    // The deepseek base ends in a slash and the others do not, yet k_paths expects a single slash
    // before chat/completions, so the join has to drop the extra one.
    return {
        .qwen = server.url("/qwen/compatible-mode/v1"),
        .deepseek = server.url("/deepseek/"),
        .openai = server.url("/openai/v1"),
        .ark = server.url("/ark/api/v3"),
    };
}

// In probing order, so the index of a path is also the position of its request: 0 is qwen, 3 is
// ark.
const char* const k_paths[] = {"/qwen/compatible-mode/v1/chat/completions", "/deepseek/chat/completions",
                               "/openai/v1/chat/completions", "/ark/api/v3/chat/completions"};

FakeResponse reply(int status, std::string body, std::string content_type = "application/json") {
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    response.content_type = std::move(content_type);
    return response;
}

FakeResponse refused() { return reply(401, R"({"error":{"message":"Incorrect API key"}})"); }
// One element in choices is enough to count as an answer; the same 200 with an empty array counts
// as a failure.
FakeResponse answered() { return reply(200, R"({"choices":[{"message":{"content":"p"}}]})"); }

TEST(ProbeProvider, StopsAtTheFirstKindThatAnswersAndSendsTheMinimalPing) {
    FakeHttpServer server;
    server.enqueue("POST", k_paths[0], refused());
    server.enqueue("POST", k_paths[1], answered());
    Result<std::string> probed = probe_provider(k_key, local_urls(server));
    ASSERT_TRUE(probed.ok()) << probed.error().text;
    EXPECT_EQ(probed.value(), "deepseek");
    const std::vector<testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << "openai and ark are never contacted";
    const char* models[] = {"qwen3-coder-plus", "deepseek-chat"};
    for (size_t index = 0; index < requests.size(); ++index) {
        SCOPED_TRACE(requests[index].path);
        EXPECT_EQ(requests[index].method, "POST");
        EXPECT_EQ(requests[index].path, k_paths[index]);
        EXPECT_EQ(requests[index].header("authorization"), std::string("Bearer ") + k_key);
        EXPECT_EQ(requests[index].header("content-type"), "application/json");
        // Compared as text, so the members must come in alphabetical order and without spaces, not
        // just hold equal values.
        EXPECT_EQ(requests[index].body,
                  std::string(R"({"max_tokens":1,"messages":[{"content":"ping","role":"user"}],"model":")") +
                      models[index] + R"(","stream":false})");
    }
}

TEST(ProbeProvider, TriesTheKindsInOrderAndReportsOnlyTheLastFailure) {
    const std::string long_page = "<html>" + std::string(300, 'x') + "</html>";
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xE6\xB1\x89";  // one three-byte character, 130 times
    std::string wide_excerpt;
    // The limit counts characters, not bytes: 130 characters are 390 bytes, and the kept 120 are
    // 360. A limit of 120 bytes would leave only 40.
    for (int i = 0; i < 120; ++i) wide_excerpt += "\xE6\xB1\x89";
    struct Case {
        const char* desc;
        FakeResponse ark;
        std::string expected;  // exact, or a prefix when it ends with "*"
    };
    // Each expected text is the kind, then either http, status line and excerpt of the body, or
    // what was wrong with a 200. In the first row the echoed key becomes [REDACTED]; in the fourth
    // the lone byte FF becomes the three-byte replacement character U+FFFD, so the text stays
    // valid UTF-8.
    const Case cases[] = {
        {"401 with the key echoed back",
         reply(401, std::string("bad key ") + k_key + " given"),
         "ark:http:401 Unauthorized:bad key [REDACTED] given"},
        {"a long error page is cut to 120 characters",
         reply(500, long_page, "text/html"),
         "ark:http:500 Internal Server Error:" + long_page.substr(0, 120)},
        {"multi-byte bodies are cut between characters",
         reply(503, wide, "text/plain"),
         "ark:http:503 Service Unavailable:" + wide_excerpt},
        {"invalid bytes are replaced, not a failure",
         reply(400, "bad\xff", "text/plain"),
         "ark:http:400 Bad Request:bad\xEF\xBF\xBD"},
        {"a status without a reason phrase",
         reply(599, "odd", "text/plain"),
         "ark:http:599 <unknown status code>:odd"},
        {"an empty choices array", reply(200, R"({"choices":[]})"), "ark:missing choices"},
        {"choices that is no array", reply(200, R"({"choices":{"0":1}})"), "ark:missing choices"},
        {"a body that is no object", reply(200, R"([{"choices":[1]}])"), "ark:missing choices"},
        {"a 200 that is not JSON", reply(200, "<html>ok</html>", "text/html"), "ark:json:*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        // The first three fail in three different ways: a 200 without choices, a 200 that is no
        // JSON, and a 401. None of them stops the probing or shows up in the final text.
        server.enqueue("POST", k_paths[0], reply(200, R"({"choices":[]})"));
        server.enqueue("POST", k_paths[1], reply(200, "not json"));
        server.enqueue("POST", k_paths[2], refused());
        server.enqueue("POST", k_paths[3], c.ark);
        Result<std::string> probed = probe_provider(k_key, local_urls(server));
        ASSERT_FALSE(probed.ok());
        // The star marks a text whose tail is not fixed here: ark:json:* only asks for the part
        // before the star.
        if (c.expected.ends_with("*")) {
            EXPECT_TRUE(probed.error().text.starts_with(c.expected.substr(0, c.expected.size() - 1)))
                << probed.error().text;
        } else {
            EXPECT_EQ(probed.error().text, c.expected);
        }
        EXPECT_FALSE(contains(probed.error().text, k_key));
        EXPECT_EQ(server.requests().size(), 4u);
    }
}

// Sends the head and at most one piece of the body, then stays silent. A null first_chunk queues
// no piece at all.
FakeResponse stalled(int status, const char* first_chunk) {
    FakeResponse response = reply(status, "");
    if (first_chunk) response.chunks.push_back({first_chunk});
    response.silent_after_chunks = true;
    return response;
}

// Short limits classify; one case waits out the real ones.
TEST(ProbeProvider, AStalledServerEndsTheAttemptAtTheTotalLimit) {
    using std::chrono::milliseconds;
    const ProbeLimits short_limits{.connect = milliseconds(200), .total = milliseconds(400)};
    FakeResponse silent;
    silent.hang = true;
    struct Case {
        const char* desc;
        FakeResponse ark;
        std::string expected_prefix;
        bool exact;
        ProbeLimits limits;
    };
    const Case cases[] = {
        {"no head at all, at the real limits", silent, "ark:send:", false, ProbeLimits{}},
        {"no head at all", silent, "ark:send:", false, short_limits},
        {"a 200 whose body breaks off", stalled(200, "{\"choi"), "ark:json:", false, short_limits},
        {"an error whose body breaks off has an empty excerpt", stalled(500, "<html>"),
         "ark:http:500 Internal Server Error:", true, short_limits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        FakeHttpServer server;
        // Three quick refusals leave the stalled ark attempt as the only slow one, so the elapsed
        // time measures its limit.
        for (size_t index = 0; index < 3; ++index) server.enqueue("POST", k_paths[index], refused());
        server.enqueue("POST", k_paths[3], c.ark);
        const auto started = std::chrono::steady_clock::now();
        Result<std::string> probed = probe_provider(k_key, local_urls(server), c.limits);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(probed.ok());
        if (c.exact) {
            EXPECT_EQ(probed.error().text, c.expected_prefix);
        } else {
            EXPECT_TRUE(probed.error().text.starts_with(c.expected_prefix)) << probed.error().text;
        }
        // With the short limits this asks for at least 350 ms, so a call that gives up well before
        // its limit fails the test.
        EXPECT_GE(elapsed, c.limits.total - milliseconds(50));
        // The silent server never ends the call: only a wait past the total
        // limit runs this long, and the bound leaves a loaded machine room.
        EXPECT_LT(elapsed, c.limits.total + milliseconds(30000));
    }
}

TEST(ProbeProvider, NoServerListeningIsASendFailure) {
    int closed_port = 0;
    {
        // Its port number outlives it: once the block ends the server is destroyed, and
        // connections to that port find no listener.
        FakeHttpServer gone;
        closed_port = gone.port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(closed_port);
    // All four kinds share the dead address; the text still names ark because it is the last one
    // tried.
    Result<std::string> probed = probe_provider(k_key, {base, base, base, base});
    ASSERT_FALSE(probed.ok());
    EXPECT_TRUE(probed.error().text.starts_with("ark:send:")) << probed.error().text;
}

TEST(ProbeProviderThread, GivesTheSameOutcomeFromItsOwnThread) {
    FakeHttpServer server;
    server.enqueue("POST", k_paths[0], answered());
    Result<std::string> probed = probe_provider_thread(k_key, local_urls(server));
    ASSERT_TRUE(probed.ok()) << probed.error().text;
    EXPECT_EQ(probed.value(), "qwen");
}

// The settings command in probe mode, against the same local endpoints.
TEST(SaveApiProviderProbe, StoresTheKindThatAnsweredAsProbed) {
    testing::TempHome home;
    testing::ProviderEnvironment variables;
    FakeHttpServer server;
    server.enqueue("POST", k_paths[0], refused());
    server.enqueue("POST", k_paths[1], refused());
    server.enqueue("POST", k_paths[2], answered());
    // The key is given with its Bearer prefix. It has to be removed before probing and storing, or
    // the header would read Bearer twice.
    Result<Json> saved = save_api_provider({"auto", "", "", "", std::string("Bearer ") + k_key, true},
                                           {.probe_base_urls = local_urls(server)});
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    const Json file = read_api_config();
    EXPECT_EQ(file["active"], "openai");
    EXPECT_EQ(file["providers"][0]["detection"], "probed");
    EXPECT_EQ(file["providers"][0]["api_key"], k_key);
    EXPECT_EQ(server.requests().back().header("authorization"), std::string("Bearer ") + k_key);
}

TEST(SaveApiProviderProbe, AFailedTestEndsTheMessageAndWritesNothing) {
    testing::TempHome home;
    testing::ProviderEnvironment variables;
    FakeHttpServer server;
    for (const char* path : k_paths) server.enqueue("POST", path, refused());
    Result<Json> saved = save_api_provider({"auto", "", "", "", k_key, true}, {.probe_base_urls = local_urls(server)});
    ASSERT_FALSE(saved.ok());
    // The hint names the built-in qwen address although the probing went to the local server, and
    // the tail is the ark failure in the form probe_provider gives it.
    EXPECT_EQ(saved.error().text, std::string("无法自动识别 API Key。请补充 Provider/Base URL/模型名后再接入。千问 Base URL: ") + build::k_qwen_base_url + "。最后探测结果: " +
                                      "ark:http:401 Unauthorized:" + R"({"error":{"message":"Incorrect API key"}})");
    // Not even an empty configuration is left behind when the probing fails.
    EXPECT_FALSE(home.read(".kelo/apis.json").has_value());
}

TEST(SaveApiProviderProbe, TheMockReplacesTheTestEntirely) {
    testing::TempHome home;
    // The value names the kind outright, and it is saved as active just as a probed kind would be.
    testing::ProviderEnvironment variables(std::map<std::string, std::string>{{"KELO_API_PROVIDER_PROBE_MOCK", "deepseek"}});
    FakeHttpServer server;  // any request would fail the test
    Result<Json> saved = save_api_provider({"auto", "", "", "", k_key, true}, {.probe_base_urls = local_urls(server)});
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    EXPECT_EQ(read_api_config()["active"], "deepseek");
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace kelo
