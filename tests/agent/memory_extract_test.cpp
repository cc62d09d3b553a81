// Checks of the extraction request against a local model server: the exact
// bytes sent, the stand-in answer of KELO_MEMORY_EXTRACT_MOCK_JSON, and the
// error text of every way the reply can fail.
#include "agent/memory_extract.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/memory_run.h"
#include "support/refusing_port.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::FakeResponse;

// The same constant builds chat_url and names the queued replies, so the address requested and the
// address answered cannot drift apart.
const std::string k_path = "/v1/chat/completions";

class MemoryExtraction : public ::testing::Test {
protected:
    // Members of extra replace those of the same name, as with another chat_url. A member cannot
    // be taken out this way, so tests that need one missing erase it from the returned record.
    Json provider(const Json& extra = Json::object()) const {
        Json record = {{"api_key", "sk-memory-key"}, {"chat_url", m_server.url(k_path)}, {"model", "m-1"}};
        record.update(extra);
        return record;
    }

    testing::TempHome m_home;
    // A mock value inherited from the surrounding environment would answer in place of the server,
    // so it is cleared for the length of each test.
    testing::ScopedEnv m_no_mock{"KELO_MEMORY_EXTRACT_MOCK_JSON", std::nullopt};
    testing::FakeHttpServer m_server;
    // The ids run from 2 to 1 and the second session has no messages: the request must keep the
    // given order and still carry the empty session.
    const std::vector<Json> m_sessions = {
        {{"messages", Json::array({{{"content", "以后回答简短点"}, {"role", "user"}}})}, {"session_id", "session-2"}},
        {{"messages", Json::array()}, {"session_id", "session-1"}},
    };
};

TEST_F(MemoryExtraction, TheTextsAreTheFixedOnesByteForByte) {
    // size() counts bytes. The body check below compares with these same constants, so their
    // lengths are pinned separately and an added or dropped byte shows up here.
    EXPECT_EQ(testing::k_memory_extraction_system.size(), 101u);
    EXPECT_EQ(testing::k_memory_extraction_instruction.size(), 285u);
    EXPECT_EQ(testing::k_memory_consolidation_system.size(), 183u);
}

TEST_F(MemoryExtraction, SendsExactlyTheRequestAndReturnsTheValueFound) {
    // The object sits inside a Markdown code fence, which the returned value must not be disturbed
    // by.
    m_server.enqueue("POST", k_path, testing::chat_completion("```json\n{\"candidates\":[]}\n```"));
    Result<Json> value = request_memory_extraction(provider(), m_sessions);
    ASSERT_TRUE(value.ok()) << value.error().text;
    EXPECT_EQ(*value, (Json{{"candidates", Json::array()}}));

    ASSERT_EQ(m_server.requests().size(), 1u);
    const testing::RecordedRequest sent = m_server.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-memory-key");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Written out as text, not dumped from m_sessions, so that key order, spacing and unescaped
    // Chinese characters are all part of the check.
    const std::string sessions =
        R"([{"messages":[{"content":"以后回答简短点","role":"user"}],"session_id":"session-2"},)"
        R"({"messages":[],"session_id":"session-1"}])";
    // The user content is JSON carried as a string. The inner object is joined as text, and
    // dumping that text as a Json string adds the outer quotes and escapes: {"sessions":[]}
    // becomes "{\"sessions\":[]}".
    const std::string user = to_compact(Json(R"({"instruction":)" + to_compact(Json(testing::k_memory_extraction_instruction)) +
                                             R"(,"sessions":)" + sessions + "}"));
    EXPECT_EQ(sent.body, R"({"messages":[{"content":)" + to_compact(Json(testing::k_memory_extraction_system)) +
                             R"(,"role":"system"},{"content":)" + user +
                             R"(,"role":"user"}],"model":"m-1","stream":false,"temperature":0})");
}

TEST_F(MemoryExtraction, TheModelFallsBackOnlyWhenItIsNoText) {
    struct Case {
        Json model;
        std::string sent;
    };
    // An empty string is still text, so it is sent as it is; a missing model and the number 5 both
    // give the fallback.
    const Case cases[] = {{nullptr, "deepseek-chat"}, {5, "deepseek-chat"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(to_compact(c.model));
        Json record = provider();
        // Null in the table stands for a record without the member, not for a member holding null.
        if (c.model.is_null()) {
            record.erase("model");
        } else {
            record["model"] = c.model;
        }
        // The body is built directly, without a request, and an empty session list is enough
        // because the model alone is compared.
        EXPECT_EQ(memory_extraction_body(record, {})["model"], c.sent);
    }
}

TEST_F(MemoryExtraction, TheMockIsTheAnswerWithoutKeyOrRequest) {
    struct Case {
        const char* desc;
        std::string mock;
        Json value;
        std::string error;
    };
    // The last case sets the variable to an empty text. That still counts as an answer and fails
    // as one; it does not lead to a real request.
    const Case cases[] = {
        {"an object", R"({"candidates":[]})", Json{{"candidates", Json::array()}}, ""},
        {"an object amid prose", "好的:{\"candidates\":[]} 就这些", Json{{"candidates", Json::array()}}, ""},
        {"an empty answer", "", nullptr, "JSON object not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv mock("KELO_MEMORY_EXTRACT_MOCK_JSON", c.mock);
        // The provider record is empty, so a key check placed before the mock would end these
        // cases with the missing-key error.
        Result<Json> value = request_memory_extraction(Json::object(), m_sessions);
        if (c.error.empty()) {
            ASSERT_TRUE(value.ok()) << value.error().text;
            EXPECT_EQ(*value, c.value);
        } else {
            ASSERT_FALSE(value.ok());
            EXPECT_EQ(value.error().text, c.error);
        }
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(MemoryExtraction, EveryFailureHasItsOwnText) {
    // The change of letter at 150 makes the cut at 160 visible: 150 times a, then 10 times b.
    const std::string long_body = std::string(150, 'a') + std::string(150, 'b');
    std::string unicode_body;
    // Each character takes 3 bytes in UTF-8, so 160 characters are 480 bytes. A cut at 160 bytes
    // would keep 53 characters and one stray byte of the next.
    for (int i = 0; i < 300; ++i) unicode_body += "错";
    struct Case {
        const char* desc;
        FakeResponse reply;
        std::string error;  // whole, or a prefix ending in ":"
    };
    // The cases follow the reply inwards: status, JSON of the body, the content member, then the
    // JSON within the answer. A choices object is refused even though it holds a message with
    // content.
    const Case cases[] = {
        {"401 with 300 characters", FakeResponse{.status = 401, .body = long_body},
         "memory LLM status 401 Unauthorized: " + long_body.substr(0, 160)},
        {"the cut counts characters, not bytes", FakeResponse{.status = 500, .body = unicode_body},
         "memory LLM status 500 Internal Server Error: " + unicode_body.substr(0, 160 * 3)},
        {"a code without a reason phrase", FakeResponse{.status = 599, .body = "x"},
         "memory LLM status 599 <unknown status code>: x"},
        {"a 200 body that is no JSON", FakeResponse{.body = "<html>"}, "memory LLM response JSON invalid:"},
        {"an empty 200 body", FakeResponse{.body = ""}, "memory LLM response JSON invalid:"},
        {"no choices", FakeResponse{.body = R"({"choices":[]})"}, "memory LLM response missing content"},
        {"null content", FakeResponse{.body = R"({"choices":[{"message":{"content":null}}]})"},
         "memory LLM response missing content"},
        {"choices no array", FakeResponse{.body = R"({"choices":{"message":{"content":"{}"}}})"},
         "memory LLM response missing content"},
        {"an answer without JSON", testing::chat_completion("没有候选"), "JSON object not found"},
        {"an empty answer", testing::chat_completion(""), "JSON object not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // One reply is queued for one request, so no case is answered with the reply of another.
        m_server.enqueue("POST", k_path, c.reply);
        Result<Json> value = request_memory_extraction(provider(), m_sessions);
        ASSERT_FALSE(value.ok());
        if (c.error.ends_with(":")) {
            EXPECT_TRUE(value.error().text.starts_with(c.error)) << value.error().text;
            // The parser's own wording is not pinned, but some detail must follow the colon.
            EXPECT_GT(value.error().text.size(), c.error.size());
        } else {
            EXPECT_EQ(value.error().text, c.error);
        }
    }
}

TEST_F(MemoryExtraction, NoKeyMeansNoRequest) {
    // Null stands for a missing api_key; a number is present but is no usable key either.
    for (const Json& key : {Json(nullptr), Json(7)}) {
        Json record = provider();
        if (key.is_null()) {
            record.erase("api_key");
        } else {
            record["api_key"] = key;
        }
        Result<Json> value = request_memory_extraction(record, m_sessions);
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error().text, "当前 API 接入没有可用 key");
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(MemoryExtraction, TheTimeLimitsEndARequestWithoutReplyOrWithoutBody) {
    // The total limit is the shorter one, so it is what ends the two requests that the server
    // accepts and leaves hanging.
    const MemoryExtractionOptions quick{.connect_timeout = 1000ms, .total_timeout = 300ms};

    testing::RefusingPort refusing;
    Result<Json> refused = request_memory_extraction(provider({{"chat_url", refusing.url(k_path)}}), m_sessions, quick);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().text.starts_with("memory LLM request failed:")) << refused.error().text;

    m_server.enqueue("POST", k_path, FakeResponse{.hang = true});
    Result<Json> silent = request_memory_extraction(provider(), m_sessions, quick);
    ASSERT_FALSE(silent.ok());
    EXPECT_TRUE(silent.error().text.starts_with("memory LLM request failed:")) << silent.error().text;
    EXPECT_GT(silent.error().text.size(), std::string("memory LLM request failed:").size());

    // The head arrives in time and the body never ends: the body reads as empty.
    m_server.enqueue("POST", k_path,
                     FakeResponse{.chunks = {{.data = R"({"choices":[)"}}, .silent_after_chunks = true});
    Result<Json> cut = request_memory_extraction(provider(), m_sessions, quick);
    ASSERT_FALSE(cut.ok());
    // The head was already received, so running out of time shows as invalid JSON here and not as
    // a failed request.
    EXPECT_TRUE(cut.error().text.starts_with("memory LLM response JSON invalid:")) << cut.error().text;
}

} // namespace
} // namespace kelo
