// Checks of the streamed chat client: the line reader and delta assembly on
// their own, the whole call against a local provider, the mock script and
// the HTML filter.
#include "agent/stream.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/chat_messages.h"
#include "support/fake_http_server.h"
#include "support/fake_provider.h"
#include "support/pattern_fill.h"
#include "support/recording_app_handle.h"
#include "support/refusing_port.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::fill;
using testing::text_event;
using testing::tool_call;

// Texts as the user sees them, taken from the examples of the error table.
const std::string k_unauthorized_prefix = "接口出错(401 Unauthorized): ";
const std::string k_network_prefix = "网络异常: ";
const std::string k_retry_suffix = "(重试多次仍失败,检查网络或稍后再试)";
const std::string k_no_key = "当前 API 接入没有可用 key";
// The two blanks are filled in order, first with the status as text and then with the start of the
// response body, so a 503 with the body "busy" reads as "503 Service Unavailable" in the brackets
// and "busy" after the colon.
const std::string k_status_pattern = "接口出错({}): {}";
const std::string k_mock_invalid_pattern = "KELO_AGENT_MOCK_SCRIPT JSON invalid:{}";
const std::string k_mock_not_array = "KELO_AGENT_MOCK_SCRIPT must be a JSON array";
// The reply text for a script that is an empty array: the mock is then on but has no turn to give.
const std::string k_empty_script_reply = "好的。";

// Wraps a delta in the smallest chunk the reader understands, one choice in a choices array, and
// ends it with a single line feed. The blank line that closes an event in a real stream is left
// out, so tests using this helper also show that a line counts as soon as its own line feed
// arrives.
std::string sse(const Json& delta) { return "data: " + to_compact(Json{{"choices", Json::array({{{"delta", delta}}})}}) + "\n"; }
std::string text_line(const std::string& text) { return sse({{"content", text}}); }
// Takes the whole array of call pieces, so one line can carry pieces of several calls, told apart
// by their index.
std::string call_line(const Json& calls) { return sse({{"tool_calls", calls}}); }

// Turns the calls into one Json array, so that a test can compare them as a single compact text
// and a failure prints both sides in full.
Json as_array(const std::vector<Json>& calls) {
    Json out = Json::array();
    for (const Json& entry : calls) out.push_back(entry);
    return out;
}

// ---- the line reader and delta assembly ----

struct ReaderCase {
    const char* desc;
    // The chunks are fed one by one and need not end where lines end; several cases cut a line in
    // the middle on purpose.
    std::vector<std::string> chunks;
    std::string text;
    // What the callback receives, in order. It stays empty for replies made of tool calls alone,
    // since call pieces are not passed to it.
    std::vector<std::string> pieces;
    Json calls;
};

// Feeds the chunks with a callback that collects the pieces, then checks the assembled reply
// against them. The final check expects an answered stream in all cases, so a new row must carry
// at least one non-empty text piece, a call piece or a [DONE] line.
TEST(ChatStreamReader, GathersTextAndToolCalls) {
    // The rows fix how lenient the reader is. "data:" needs no blank after it and may be indented,
    // but "Data:" and "data :" are not data lines, and broken JSON is passed over without an
    // error. In the index row a missing index, -2 and the fraction-typed 1.0 all land on call 0,
    // so the argument pieces "1", "2" and "3" join to "123" under the id "first".
    const ReaderCase cases[] = {
        {"text pieces arrive as pieces", {text_line("Hel") + text_line("lo"), "data: [DONE]\n"}, "Hello", {"Hel", "lo"}, Json::array()},
        {"carriage returns are line ends too",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n"},
         "ab", {"a", "b"}, Json::array()},
        {"[DONE] does not end the reading", {text_line("a"), "data: [DONE]\n", text_line("b")}, "ab", {"a", "b"}, Json::array()},
        {"a last line without line feed is dropped", {text_line("a"), text_line("b").substr(0, text_line("b").size() - 1)}, "a", {"a"}, Json::array()},
        {"a line split over chunks is read whole",
         {text_line("whole").substr(0, 9), text_line("whole").substr(9, 12), text_line("whole").substr(21)}, "whole", {"whole"}, Json::array()},
        {"lines that are not data lines are skipped",
         {": ping\n", "event: message\n", "Data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n",
          "data :{\"choices\":[{\"delta\":{\"content\":\"y\"}}]}\n", "data:\n", "data:   \n", "data: {broken\n",
          "data:{\"choices\":[{\"delta\":{\"content\":\"z\"}}]}\n", "   " + text_line("w")},
         "zw", {"z", "w"}, Json::array()},
        {"empty and missing pieces send nothing",
         {text_line(""), sse({{"content", nullptr}}), "data: {\"choices\":[]}\n", "data: {\"choices\":[{}]}\n",
          "data: {\"other\":1}\n", "data: [1,2]\n", text_line(" ")},
         " ", {" "}, Json::array()},
        {"arguments of one call arrive in pieces",
         {call_line(Json::array({{{"index", 1}, {"id", "call_a"}, {"function", {{"name", "read_file"}}}}})),
          call_line(Json::array({{{"index", 1}, {"function", {{"arguments", "{\"pa"}}}}})),
          call_line(Json::array({{{"index", 1}, {"function", {{"arguments", "th\":"}}}}})),
          call_line(Json::array({{{"index", 1}, {"id", ""}, {"function", {{"arguments", "\"/tmp"}, {"name", ""}}}}})),
          call_line(Json::array({{{"index", 1}, {"function", {{"arguments", "\"}"}}}}}))},
         "", {}, Json::array({tool_call("call_a", "read_file", "{\"path\":\"/tmp\"}")})},
        {"calls come out in index order and nameless ones are dropped",
         {call_line(Json::array({{{"index", 3}, {"id", "c3"}, {"function", {{"name", "list_dir"}, {"arguments", "{}"}}}},
                                 {{"index", 7}, {"id", "c7"}, {"function", {{"arguments", "{\"x\":1}"}}}}})),
          text_line("thinking"),
          call_line(Json::array({{{"index", 0}, {"id", "c0"}, {"function", {{"name", "file_info"}}}}}))},
         "thinking", {"thinking"}, Json::array({tool_call("c0", "file_info", ""), tool_call("c3", "list_dir", "{}")})},
        {"a missing or negative index counts as 0",
         {call_line(Json::array({{{"id", "first"}, {"function", {{"name", "a"}, {"arguments", "1"}}}}})),
          call_line(Json::array({{{"index", -2}, {"function", {{"arguments", "2"}}}}})),
          call_line(Json::array({{{"index", 1.0}, {"function", {{"arguments", "3"}}}}}))},
         "", {}, Json::array({tool_call("first", "a", "123")})},
        {"a later name replaces the earlier one, the id may stay empty",
         {call_line(Json::array({{{"index", 0}, {"function", {{"name", "old"}}}}})),
          call_line(Json::array({{{"index", 0}, {"function", {{"name", "new"}}}}}))},
         "", {}, Json::array({tool_call("", "new", "")})},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.desc);
        // The reader collects over its whole life, so a fresh one is needed for each row.
        ChatStreamReader reader;
        std::vector<std::string> pieces;
        for (const std::string& chunk : c.chunks)
            reader.feed(chunk, [&](const std::string& piece) { pieces.push_back(piece); });
        const StepReply reply = reader.reply();
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(pieces, c.pieces);
        // Compared as compact text, so the order of the calls counts as well as their content. The
        // arguments are strings inside the call and must match byte for byte.
        EXPECT_EQ(to_compact(as_array(reply.tool_calls)), to_compact(c.calls));
        EXPECT_TRUE(reader.answered());
    }
}

// Tries a cut after each byte except the last, which covers cuts inside the three-byte characters,
// inside the four-byte emoji, within the JSON and right before a line feed. It holds only if the
// reader keeps raw bytes until a line is complete and decodes no half line.
TEST(ChatStreamReader, CharactersCutBetweenChunksDecodeWhole) {
    const std::string body = text_line("你好,世界🙂") + text_line("再见");
    for (size_t cut = 1; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        ChatStreamReader reader;
        // Without a callback the text is still gathered, and text() gives what has been read so
        // far.
        reader.feed(body.substr(0, cut));
        reader.feed(body.substr(cut));
        EXPECT_EQ(reader.text(), "你好,世界🙂再见");
    }
    // Byte by byte, as a slow server might send it.
    ChatStreamReader reader;
    std::vector<std::string> pieces;
    for (char byte : body) reader.feed(std::string(1, byte), [&](const std::string& piece) { pieces.push_back(piece); });
    // A piece belongs to a data line, not to a chunk: many one-byte chunks still give just two
    // pieces, one for each line.
    EXPECT_EQ(pieces, (std::vector<std::string>{"你好,世界🙂", "再见"}));
}

// Pins down the two questions asked of a finished body. The whole call treats them differently: a
// body that is no event stream fails at once, while an event stream that ended without an answer
// is retried, as the StreamChat tests below show.
TEST(ChatStreamReader, KnowsWhetherTheStreamAnswered) {
    struct Case {
        const char* desc;
        std::string body;
        // True once something usable arrived: non-empty text, a tool-call piece even without a
        // name, or [DONE]. A role or an empty content piece is not enough, but a single blank is.
        bool answered;
        // False only for the bodies here that start as a JSON object. An empty body, comments,
        // event names and half a data line count as an event stream, so they lead to another
        // attempt instead of a final error.
        bool event_stream;
    } cases[] = {
        {"an error object", "{\"error\":{\"message\":\"bad model\"}}", false, false},
        {"an error object with line feed", "{\"error\":\"x\"}\n", false, false},
        {"only comments", ": keep-alive\n\n", false, true},
        {"an event name only", "event: message\n", false, true},
        {"nothing", "", false, true},
        {"a role without content", sse({{"role", "assistant"}}), false, true},
        {"an empty content piece", text_line(""), false, true},
        {"an unfinished data line", "data: {\"choi", false, true},
        {"a done line", "data: [DONE]\n", true, true},
        {"a blank content piece", text_line(" "), true, true},
        {"a nameless tool-call piece", call_line(Json::array({{{"index", 0}, {"function", {{"arguments", "{"}}}}})), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        ChatStreamReader reader;
        reader.feed(c.body);
        EXPECT_EQ(reader.answered(), c.answered);
        EXPECT_EQ(reader.looks_like_event_stream(), c.event_stream);
    }
}

// The limit guards the memory held for an unfinished line, so it must work both when the line
// never ends and when it arrives complete in one oversized chunk.
TEST(ChatStreamReader, ALineLongerThanTheLimitStopsTheReading) {
    const std::string fits = text_line(std::string(40, 'a'));  // 75 bytes with its line feed
    struct Case {
        const char* desc;
        // In the endless row the first two chunks make 46 bytes, which still fit; the third brings
        // the line to 86 and over the limit, although no line feed has been seen.
        std::vector<std::string> chunks;
        bool overflows;
    } cases[] = {
        {"a line of the limit, with CR LF", {fits.substr(0, fits.size() - 1) + "\r\n"}, false},
        {"an endless line in small chunks", {"data: ", std::string(40, 'b'), std::string(40, 'b')}, true},
        {"a long complete line in one chunk", {text_line(std::string(80, 'c')) + fits}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The limit is the length of the line without its line feed. The first row adds a carriage
        // return to a line of just that length, and this must not push it over.
        ChatStreamReader reader(fits.size() - 1);
        bool going = true;
        // The call to feed stands first so that it runs for all chunks; with the operands swapped,
        // the first refusal would skip the chunks after it.
        for (const std::string& chunk : c.chunks) going = reader.feed(chunk) && going;
        EXPECT_EQ(reader.overflowed(), c.overflows);
        EXPECT_EQ(going, !c.overflows);
        if (!c.overflows) EXPECT_EQ(reader.text(), std::string(40, 'a'));
        // Nothing after the long line is read any more.
        if (c.overflows) EXPECT_FALSE(reader.feed(fits));
        // The long line is given up whole, its beginning included, and the good line that follows
        // in the same chunk is not read either.
        if (c.overflows) EXPECT_EQ(reader.text(), "");
    }
}

// The body holds no line feed, so its start has to come from the raw bytes rather than from
// finished lines. This is the excerpt the error messages show when a stream gave no answer.
TEST(ChatStreamReader, BodyStartIsTheFirstCharacters) {
    ChatStreamReader reader;
    std::string body;
    for (int i = 0; i < 50; ++i) body += "错误";
    // Seven bytes are two characters of three bytes and the first byte of the next.
    reader.feed(body.substr(0, 7));  // cuts the third character
    reader.feed(body.substr(7));
    // Counts characters, not bytes: 80 of them are 240 bytes of the 300 here, and 3 give nine
    // bytes. A count in bytes would cut a character and put broken text into an error message.
    EXPECT_EQ(reader.body_start(80), std::string(take_chars(body, 80)));
    EXPECT_EQ(reader.body_start(3), "错误错");
}

// The calls are keyed by index and filled in here as 9, 2, 5. They must come out as 2 and 9: the
// order is by index and not by arrival, and 5 is left out for want of a name, although it has an
// id and arguments. An empty id does not drop a call.
TEST(AssistantToolCalls, SkipsNamelessCallsInIndexOrder) {
    PartialToolCalls calls;
    calls[9] = {"id9", "b", "{}"};
    calls[2] = {"", "a", ""};
    calls[5] = {"id5", "", "{\"lost\":true}"};
    EXPECT_EQ(to_compact(as_array(assistant_tool_calls(calls))),
              to_compact(Json::array({tool_call("", "a", ""), tool_call("id9", "b", "{}")})));
    // The same rule for a single call: without a name there is no entry at all, rather than an
    // entry with an empty name.
    EXPECT_FALSE(next_tool_call_entry(calls[5]).has_value());
}

// ---- the mock script ----

class MockScript : public ::testing::Test {
protected:
    // Starts each test with the variable unset, so a script in the environment of the test run
    // cannot change the outcome. Tests then set their own value over it.
    testing::ScopedEnv m_script{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
};

TEST_F(MockScript, UnsetMeansOff) {
    EXPECT_FALSE(mock_model_reply().has_value());
    // A value that is not valid UTF-8 counts as unset, not as a broken script. The mock stays off
    // and gives no error, unlike the malformed texts in the next test.
    testing::ScopedEnv invalid("KELO_AGENT_MOCK_SCRIPT", std::string("[\xff]"));
    EXPECT_FALSE(mock_model_reply().has_value());
}

// An optional without a value means the mock is off; one holding an error means it is on but
// unusable. An empty variable belongs to the second kind, so it does not switch the mock off.
TEST_F(MockScript, BrokenScriptsFailEveryCall) {
    struct Case {
        const char* desc;
        std::string value;
        // Whether the text is JSON at all. It selects the expected message: the parser's own
        // words, or the fixed complaint that the script is no array.
        bool parses;
    } cases[] = {
        {"empty text", "", false},
        {"not JSON", "[{", false},
        {"an object", "{\"content\":\"x\"}", true},
        {"a text", "\"hi\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv script("KELO_AGENT_MOCK_SCRIPT", c.value);
        // Asks twice because the failure must repeat. The second call must neither find the mock
        // off nor move on to some turn.
        for (int call = 0; call < 2; ++call) {
            std::optional<Result<StepReply>> reply = mock_model_reply();
            ASSERT_TRUE(reply.has_value());
            ASSERT_FALSE(reply->ok());
            if (c.parses) {
                EXPECT_EQ(reply->error().text, k_mock_not_array);
            } else {
                std::string parser_message;
                try {
                    // Parses the same text here to get the library's own wording, so the test does
                    // not depend on how the parser phrases its messages.
                    [[maybe_unused]] Json parsed = Json::parse(c.value);
                } catch (const Json::exception& e) {
                    parser_message = e.what();
                }
                // Guards the comparison below: if the text did parse, there would be no message to
                // compare with.
                ASSERT_FALSE(parser_message.empty());
                EXPECT_EQ(reply->error().text, fill(k_mock_invalid_pattern, {parser_message}));
            }
        }
    }
    // The script comes from outside: a deep one is refused before the parser
    // could overflow its stack.
    testing::ScopedEnv deep("KELO_AGENT_MOCK_SCRIPT", std::string(200000, '[') + std::string(200000, ']'));
    std::optional<Result<StepReply>> reply = mock_model_reply();
    ASSERT_TRUE(reply.has_value());
    ASSERT_FALSE(reply->ok());
    // The refusal uses the same pattern as a parser error, but with its own message in place of
    // the parser's.
    EXPECT_EQ(reply->error().text, fill(k_mock_invalid_pattern, {"nested deeper than 512 levels"}));
}

// The position in the script belongs to the script's text. Two turns asked four times give "one",
// "two", "two", "two"; a changed text starts at its own first turn, and going back to the earlier
// text starts that one again at "one" instead of where it stopped.
TEST_F(MockScript, TurnsAdvanceRepeatTheLastAndRestartOnChange) {
    const std::string two = R"([{"content":"one"},{"content":"two","tool_calls":[]}])";
    std::vector<std::string> texts;
    {
        testing::ScopedEnv script("KELO_AGENT_MOCK_SCRIPT", two);
        for (int call = 0; call < 4; ++call) texts.push_back(must(std::move(*mock_model_reply())).text);
    }
    {
        // The second turn's content is a number, which gives an empty text and no error.
        testing::ScopedEnv script("KELO_AGENT_MOCK_SCRIPT", R"([{"content":"other"},{"content":7}])");
        texts.push_back(must(std::move(*mock_model_reply())).text);
        texts.push_back(must(std::move(*mock_model_reply())).text);
    }
    {
        testing::ScopedEnv script("KELO_AGENT_MOCK_SCRIPT", two);
        texts.push_back(must(std::move(*mock_model_reply())).text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "two", "two", "other", "", "one"}));

    testing::ScopedEnv empty("KELO_AGENT_MOCK_SCRIPT", "[]");
    // With no turn to repeat, the stock reply comes on both calls.
    for (int call = 0; call < 2; ++call) {
        StepReply reply = must(std::move(*mock_model_reply()));
        EXPECT_EQ(reply.text, k_empty_script_reply);
        EXPECT_TRUE(reply.tool_calls.empty());
    }
}

// Shows how scripted calls become the shape a model would send. The first entry already has it and
// is kept whole, with its extra field and the blank inside its arguments. The flat ones are
// rebuilt: an object as arguments becomes compact text with sorted keys, missing arguments become
// "{}", but an empty text stays empty. Ids that are missing or no text are replaced by mock_call_1
// to mock_call_4, and a name that is a number becomes empty.
TEST_F(MockScript, ScriptedToolCalls) {
    testing::ScopedEnv script("KELO_AGENT_MOCK_SCRIPT", R"([{"content":"doing","tool_calls":[
        {"id":"given","type":"function","function":{"name":"read_file","arguments":"{\"path\": \"a\"}"},"extra":1},
        {"name":"write_file","arguments":{"path":"b","content":"x y","n":[1, 2]}},
        {"name":"list_dir","arguments":""},
        {"name":"file_info"},
        {"id":5,"function":{"name":3},"arguments":[true]}
    ]}])");
    StepReply reply = must(std::move(*mock_model_reply()));
    EXPECT_EQ(reply.text, "doing");
    EXPECT_EQ(to_compact(as_array(reply.tool_calls)),
              to_compact(Json::array({
                  Json::parse(R"({"id":"given","type":"function","function":{"name":"read_file","arguments":"{\"path\": \"a\"}"},"extra":1})"),
                  tool_call("mock_call_1", "write_file", R"({"content":"x y","n":[1,2],"path":"b"})"),
                  tool_call("mock_call_2", "list_dir", ""),
                  tool_call("mock_call_3", "file_info", "{}"),
                  tool_call("mock_call_4", "", "[true]"),
              })));
}

// Reading the position and moving it on must be one step. If two threads got the same turn, the
// set of texts would hold fewer than 16 entries; which thread gets which turn does not matter.
TEST_F(MockScript, ConcurrentCallsTakeDifferentTurns) {
    Json script = Json::array();
    constexpr int count = 16;
    for (int i = 0; i < count; ++i) script.push_back({{"content", "turn " + std::to_string(i)}});
    testing::ScopedEnv variable("KELO_AGENT_MOCK_SCRIPT", to_compact(script));
    // Sized before the threads start, so each thread writes only its own element and the vector
    // needs no lock.
    std::vector<std::string> texts(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&texts, i] { texts[i] = must(std::move(*mock_model_reply())).text; });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), static_cast<size_t>(count));
}

TEST_F(MockScript, ModelCallUsesTheScriptWithoutARequest) {
    testing::ScopedEnv script("KELO_AGENT_MOCK_SCRIPT", R"([{"content":"scripted"}])");
    testing::RecordingAppHandle app;
    // No key and an address nobody listens on: only the mock can answer.
    const Json provider = {{"chat_url", "http://127.0.0.1:1/chat/completions"}};
    Result<StepReply> reply = next_model_reply(provider, ChatClient{}, Json::array(), Json::array(), &app);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->text, "scripted");
    // A scripted reply sends no text pieces to the page; its text is only in the returned reply.
    EXPECT_TRUE(app.events().empty());
}

// A key that is missing, null or a number is refused. An empty text is still a key and is sent, as
// the request test below shows.
TEST(ChatRequest, WithoutATextKeyNothingIsSent) {
    for (const Json& provider : {Json::object(), Json{{"api_key", nullptr}}, Json{{"api_key", 12}}}) {
        SCOPED_TRACE(to_compact(provider));
        Result<StepReply> reply = next_model_reply(provider, ChatClient{}, Json::array(), Json::array(), nullptr);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text, k_no_key);
    }
}

// ---- the whole call against a local provider ----

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so a gap of 499.9 ms counts as 499 and a check for at least
// 500 cannot pass by rounding.
long long ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Records when each event was sent, to compare with when the server wrote.
class TimedAppHandle : public testing::RecordingAppHandle {
public:
    // Takes the time before handing the event on, so the time recorded is never later than the
    // event's arrival in the base class. The lock is released first and covers only this class's
    // list.
    bool emit(std::string_view event, const Json& payload) override {
        {
            std::lock_guard lock(m_mutex);
            m_times.push_back(Clock::now());
        }
        return RecordingAppHandle::emit(event, payload);
    }
    std::vector<Clock::time_point> times() const {
        // Returns a copy made under the lock, so a test can look at the times while events may
        // still be coming in.
        std::lock_guard lock(m_mutex);
        return m_times;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_times;
};

// Answers 200 with the given chunks written one after another, 5 ms apart, so the client can meet
// them as separate reads. With silent_after set, the server goes quiet after the last chunk and
// leaves the body open, which leaves it to a time limit, a cancel or a dropped connection to end
// the call.
testing::FakeResponse chunked(std::vector<std::string> chunks, bool silent_after = false) {
    testing::FakeResponse response{.status = 200, .content_type = "text/event-stream"};
    for (std::string& data : chunks) response.chunks.push_back({.data = std::move(data), .delay = 5ms});
    response.silent_after_chunks = silent_after;
    return response;
}

testing::FakeResponse plain(int status, std::string body, std::string content_type = "application/json") {
    return {.status = status, .content_type = std::move(content_type), .body = std::move(body)};
}

constexpr char k_path[] = "/v1/chat/completions";

class StreamChat : public ::testing::Test {
protected:
    // Reads the address from the running server, so it must be called while m_server still exists.
    // The key is a Json value and not a string, so a test can pass a key of another type.
    Json provider(const Json& key = "sk-test") const {
        return {{"api_key", key}, {"chat_url", m_server->url(k_path)}, {"model", "model-x"}};
    }
    // Calls stream_chat itself with no tools. Without an app the pieces go nowhere, and the reply
    // must still be complete.
    Result<StepReply> run(const Json& provider, AppHandle* app = nullptr, const CancelToken* cancel = nullptr) {
        return stream_chat(provider, m_client, m_messages, Json::array(), app, cancel);
    }
    Result<StepReply> run() { return run(provider(), &m_app); }

    testing::ScopedEnv m_no_mock{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
    // Held by pointer so that a test can destroy the server in the middle of a call, to break a
    // connection or to release a call that hangs.
    std::unique_ptr<testing::FakeHttpServer> m_server = std::make_unique<testing::FakeHttpServer>();
    testing::RecordingAppHandle m_app;
    // The base is the first pause, and it doubles after each failed attempt: 5, 10 and 20 ms here,
    // 35 ms for a call that fails four times. The other limits are long enough not to matter
    // unless a test shortens them.
    ChatClient m_client{.connect_timeout = 2000ms, .head_timeout = 3000ms, .idle_timeout = 3000ms, .retry_base = 5ms};
    Json m_messages = Json::array({{{"role", "user"}, {"content", "hi"}}});
};

// Compares the body as text, so key order, spacing and escaping are fixed too. Messages must pass
// through unchanged: the empty content stays, and so does the blank inside the arguments text. A
// model that is missing or not a text gives way to the default name, and an empty tool list is
// sent as an empty array rather than left out.
TEST_F(StreamChat, SendsExactlyTheRequestBodyAndKey) {
    const Json messages = Json::array({
        {{"role", "system"}, {"content", "sys"}},
        {{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({tool_call("c1", "list_dir", "{\"path\": \"/\"}")})}},
        {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "目录"}},
    });
    const Json tools = Json::array({{{"type", "function"}, {"function", {{"name", "list_dir"}}}}});
    struct Case {
        const char* desc;
        Json provider;
        Json tools;
        std::string body;
        std::string authorization;
    } cases[] = {
        {"model and key as given", {{"api_key", "sk-abc"}, {"chat_url", m_server->url(k_path)}, {"model", "m-1"}}, tools,
         R"({"messages":[{"content":"sys","role":"system"},{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\": \"/\"}","name":"list_dir"},"id":"c1","type":"function"}]},{"content":"目录","role":"tool","tool_call_id":"c1"}],"model":"m-1","stream":true,"tools":[{"function":{"name":"list_dir"},"type":"function"}]})",
         "Bearer sk-abc"},
        {"an empty key, no model, no tools", {{"api_key", ""}, {"chat_url", m_server->url(k_path)}}, Json::array(),
         R"({"messages":[{"content":"sys","role":"system"},{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\": \"/\"}","name":"list_dir"},"id":"c1","type":"function"}]},{"content":"目录","role":"tool","tool_call_id":"c1"}],"model":"deepseek-chat","stream":true,"tools":[]})",
         "Bearer "},
        {"a model that is no text", {{"api_key", "k"}, {"chat_url", m_server->url(k_path)}, {"model", 4}}, Json::array(),
         R"({"messages":[{"content":"sys","role":"system"},{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\": \"/\"}","name":"list_dir"},"id":"c1","type":"function"}]},{"content":"目录","role":"tool","tool_call_id":"c1"}],"model":"deepseek-chat","stream":true,"tools":[]})",
         "Bearer k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The server keeps the requests of all the rows, so the check is on the growth by one.
        const size_t before = m_server->requests().size();
        m_server->enqueue("POST", k_path, testing::sse_response({text_event("ok")}));
        Result<StepReply> reply = stream_chat(c.provider, m_client, messages, c.tools, nullptr);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        EXPECT_EQ(reply->text, "ok");
        const std::vector<testing::RecordedRequest> requests = m_server->requests();
        ASSERT_EQ(requests.size(), before + 1);
        const testing::RecordedRequest& request = requests.back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, k_path);
        EXPECT_EQ(request.body, c.body);
        ASSERT_TRUE(request.has_header("authorization"));
        // The test server trims header values, so the blank that an empty key
        // leaves after "Bearer" cannot be seen here; the header must be there.
        EXPECT_EQ(std::string(trim(request.header("authorization"))), std::string(trim(c.authorization)));
        EXPECT_EQ(request.header("content-type"), "application/json");
        for (const auto& [name, value] : request.headers) {
            // The full list of headers allowed on the wire, in lower case. A header that the HTTP
            // library adds by itself would fail here.
            const std::set<std::string> from_the_client = {"accept", "authorization", "content-length", "content-type", "host"};
            EXPECT_TRUE(from_the_client.count(name)) << "unexpected header " << name << ": " << value;
        }
    }
}

// Four pieces are streamed but only three events are expected, because the empty one is not passed
// on.
TEST_F(StreamChat, TextPiecesReachThePageWhileTheReplyStreams) {
    TimedAppHandle app;
    m_server->enqueue("POST", k_path, testing::sse_response({text_event("你"), text_event("好"), text_event(""), text_event("!")}, 60ms));
    Result<StepReply> reply = run(provider(), &app);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->text, "你好!");
    EXPECT_TRUE(reply->tool_calls.empty());
    const auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "ask-chunk");
    EXPECT_EQ(to_compact(app.payloads("ask-chunk")), to_compact(Json::array({"你", "好", "!"})));
    const std::vector<Clock::time_point> sent = m_server->requests().at(0).chunks_sent_at;
    ASSERT_EQ(sent.size(), 5u);
    // Compares the time of the first event with the server's last write. The 60 ms between chunks
    // give the first piece room to get through; a client that gathered the body before handing on
    // text could not be earlier than the last write.
    EXPECT_LT(app.times().front(), sent.back()) << "the first piece waited for the end of the stream";
}

// Repeats the main reader rules over a real connection, where chunked transfer and the client's
// own buffering come between the server's writes and the reader.
TEST_F(StreamChat, ReadsWhatTheServerStreams) {
    const std::string crlf_one = "data: " + to_compact(text_event("a")) + "\r\n\r\n";
    const std::string chinese = text_line("中文字符");
    // Call 3 opens the stream, and its line is cut after 30 bytes. Call 0 arrives after it but
    // must come first in the reply. The later piece for index 3 completes the arguments from
    // {"path": to {"path":"/a"}, and call 5 is dropped because no name ever comes.
    const std::string tools_head = call_line(Json::array({{{"index", 3}, {"id", "c3"}, {"function", {{"name", "read_file"}, {"arguments", "{\"path\":"}}}}}));
    struct Case {
        const char* desc;
        std::vector<std::string> chunks;
        std::string text;
        Json calls;
    } cases[] = {
        {"carriage-return line ends", {crlf_one, "data: " + to_compact(text_event("b")) + "\r\n\r\ndata: [DONE]\r\n"}, "ab", Json::array()},
        {"lines after [DONE] still count", {text_line("a"), "data: [DONE]\n\n", text_line("b")}, "ab", Json::array()},
        {"a last line without line feed is dropped", {text_line("a"), "data: " + to_compact(text_event("lost"))}, "a", Json::array()},
        {"a character split between chunks", {chinese.substr(0, 19), chinese.substr(19, 3), chinese.substr(22)}, "中文字符", Json::array()},
        {"tool calls in pieces and out of order",
         {tools_head.substr(0, 30), tools_head.substr(30),
          call_line(Json::array({{{"index", 0}, {"id", "c0"}, {"function", {{"name", "list_dir"}, {"arguments", ""}}}}})),
          call_line(Json::array({{{"index", 3}, {"function", {{"arguments", "\"/a\"}"}}}}})),
          call_line(Json::array({{{"index", 5}, {"id", "nameless"}, {"function", {{"arguments", "{}"}}}}})),
          "data: [DONE]\n"},
         "", Json::array({tool_call("c0", "list_dir", ""), tool_call("c3", "read_file", "{\"path\":\"/a\"}")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        m_server->enqueue("POST", k_path, chunked(c.chunks));
        Result<StepReply> reply = run(provider());
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        EXPECT_EQ(reply->text, c.text);
        EXPECT_EQ(to_compact(as_array(reply->tool_calls)), to_compact(c.calls));
    }
}

// Status 429 and the 5xx codes mean that another attempt may help, so they get four requests in
// all. The other codes fail after one, a redirect included. The retry hint is added only where
// attempts were repeated.
TEST_F(StreamChat, RefusalsFailAtOnceAndOverloadsAreRetried) {
    std::string long_body;
    for (int i = 0; i < 30; ++i) long_body += "无效的密钥";  // 150 characters
    // The excerpt is 80 of the 150 characters, which are 240 bytes, so a limit counted in bytes
    // would give a shorter text and fail the comparison.
    const std::string excerpt(take_chars(long_body, 80));
    struct Case {
        const char* desc;
        int status;
        const char* status_text;
        // Decides three things together: how many responses are queued, whether the hint is
        // expected and how many requests must arrive.
        bool retried;
    } cases[] = {
        {"bad request", 400, "400 Bad Request", false},
        {"forbidden", 403, "403 Forbidden", false},
        {"not found", 404, "404 Not Found", false},
        {"a code without reason phrase", 499, "499 <unknown status code>", false},
        {"a redirect is not followed", 302, "302 Found", false},
        {"too many requests", 429, "429 Too Many Requests", true},
        {"server error", 500, "500 Internal Server Error", true},
        {"bad gateway", 502, "502 Bad Gateway", true},
        {"the last 5xx code", 599, "599 <unknown status code>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const size_t before = m_server->requests().size();
        m_server->enqueue("POST", k_path, plain(c.status, long_body, "text/plain"), c.retried ? 4 : 1);
        Result<StepReply> reply = run();
        ASSERT_FALSE(reply.ok());
        const std::string expected = fill(k_status_pattern, {c.status_text, excerpt});
        EXPECT_EQ(reply.error().text, c.retried ? expected + k_retry_suffix : expected);
        EXPECT_EQ(m_server->requests().size() - before, c.retried ? 4u : 1u);
    }
    // Covers all the rows at once, since they share the app: the text of a failed response must
    // not reach the page as if it were a reply.
    EXPECT_TRUE(m_app.events().empty());
}

TEST_F(StreamChat, UnauthorizedFailsAfterOneRequest) {
    const std::string body = R"({"error":{"message":"Authentication Fails, Your api key: ****abcd is invalid","type":"authentication_error","param":null,"code":"invalid_request_error"}})";
    m_server->enqueue("POST", k_path, plain(401, body));
    Result<StepReply> reply = run();
    ASSERT_FALSE(reply.ok());
    // The excerpt is the start of the raw body, not the message taken out of the JSON. The body is
    // plain ASCII, so 80 bytes are 80 characters.
    EXPECT_EQ(reply.error().text, k_unauthorized_prefix + body.substr(0, 80));
    EXPECT_EQ(m_server->requests().size(), 1u);
}

TEST_F(StreamChat, RetriesAfterHalfASecondOneSecondAndTwoSeconds) {
    m_client.retry_base = ChatClient{}.retry_base;  // the schedule as shipped
    m_server->enqueue("POST", k_path, plain(503, "busy"), 3);
    m_server->enqueue("POST", k_path, testing::sse_response({text_event("finally")}));
    Result<StepReply> reply = run();
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->text, "finally");
    const std::vector<testing::RecordedRequest> requests = m_server->requests();
    ASSERT_EQ(requests.size(), 4u);
    // The gaps are measured between arrivals at the server, so each holds the pause and the short
    // time for the failed exchange. The first must lie from 500 up to 999 ms, which rules out both
    // a missing pause and one of the next length.
    const long long waits[] = {500, 1000, 2000};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const long long gap = ms_between(requests[i].arrived_at, requests[i + 1].arrived_at);
        EXPECT_GE(gap, waits[i]);
        // Short of the schedule's next step, so no pause is one too long.
        EXPECT_LT(gap, 2 * waits[i]);
    }
}

// Pauses lie between attempts only: 250, 500 and 1000 ms. Measuring from the arrival of the last
// request to the return leaves these out, and a further pause would show.
TEST_F(StreamChat, FourOverloadsFailWithoutAPauseAfterTheLast) {
    m_client.retry_base = 250ms;
    m_server->enqueue("POST", k_path, plain(503, "upstream overloaded"), 4);
    Result<StepReply> reply = run();
    const Clock::time_point returned = Clock::now();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text, fill(k_status_pattern, {"503 Service Unavailable", "upstream overloaded"}) + k_retry_suffix);
    const std::vector<testing::RecordedRequest> requests = m_server->requests();
    ASSERT_EQ(requests.size(), 4u);
    // A fourth pause would be 2 s.
    EXPECT_LT(ms_between(requests.back().arrived_at, returned), 2000);
}

// No response exists here, so the message has the network prefix and the client's own reason in
// place of a status. The hint still closes it, because a refused connection is retried like an
// overload.
TEST_F(StreamChat, FourConnectionFailuresGiveUp) {
    testing::RefusingPort port;
    m_client.retry_base = 250ms;
    const Clock::time_point started = Clock::now();
    Result<StepReply> reply = run({{"api_key", "k"}, {"chat_url", port.url("/chat/completions")}}, &m_app);
    const long long elapsed = ms_between(started, Clock::now());
    ASSERT_FALSE(reply.ok());
    const std::string& text = reply.error().text;
    ASSERT_TRUE(text.starts_with(k_network_prefix)) << text;
    ASSERT_TRUE(text.ends_with(k_retry_suffix)) << text;
    EXPECT_TRUE(contains(text, "connect")) << text;  // the client's own words
    // Pauses of 250, 500 and 1000 ms, and no 2 s one after the fourth.
    EXPECT_GE(elapsed, 1750);
    EXPECT_LT(elapsed, 1750 + 2000);
}

// Once text or a call has arrived, a broken connection ends the step with what is there and is not
// retried; another attempt would send the page the same text again. The arguments come back cut
// off as {"pa, so a successful reply may hold arguments that are no valid JSON.
TEST_F(StreamChat, AStreamThatBreaksOffYieldsWhatArrived) {
    m_server->enqueue("POST", k_path,
                      chunked({text_line("part "), text_line("one"),
                               call_line(Json::array({{{"index", 0}, {"id", "c"}, {"function", {{"name", "write_file"}, {"arguments", "{\"pa"}}}}}))},
                              true));
    std::thread breaker([this] {
        // Bounds the wait, so the thread ends and can be joined even if the request never comes.
        const auto give_up = Clock::now() + 5s;
        while (Clock::now() < give_up && (m_server->requests().empty() || m_server->requests()[0].chunks_sent_at.size() < 3))
            std::this_thread::sleep_for(5ms);
        // The server has written the third chunk by now, but the client may not have read it;
        // dropping the connection at once could lose the call piece the test expects.
        std::this_thread::sleep_for(50ms);
        m_server.reset();  // drops the connection in the middle of the chunked body
    });
    Result<StepReply> reply = run();
    // The join must come before the checks: a failed assertion returns from the test, and
    // destroying a thread that is still joinable ends the process.
    breaker.join();
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->text, "part one");
    EXPECT_EQ(to_compact(as_array(reply->tool_calls)), to_compact(Json::array({tool_call("c", "write_file", "{\"pa")})));
}

// Silence after an answer has begun counts as the end of the stream and not as a failure, so there
// is one request and no retry.
TEST_F(StreamChat, ASilentStreamEndsTheStepWithItsText) {
    m_client.idle_timeout = 300ms;
    m_server->enqueue("POST", k_path, chunked({text_line("so far")}, true));
    const Clock::time_point started = Clock::now();
    Result<StepReply> reply = run();
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->text, "so far");
    // Nothing but the idle limit ends this stream.
    EXPECT_LT(ms_between(started, Clock::now()), 10000);
    EXPECT_EQ(m_server->requests().size(), 1u);
}

TEST_F(StreamChat, AStreamSilentBeforeItAnswersIsRetried) {
    m_client.idle_timeout = 300ms;
    // The comment line and the role do arrive, yet neither is an answer. The idle limit therefore
    // counts as a network error and leads to another attempt, four in all.
    m_server->enqueue("POST", k_path, chunked({": keep-alive\n", sse({{"role", "assistant"}})}, true), 4);
    Result<StepReply> reply = run();
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().text.starts_with(k_network_prefix)) << reply.error().text;
    EXPECT_TRUE(reply.error().text.ends_with(k_retry_suffix)) << reply.error().text;
    EXPECT_EQ(m_server->requests().size(), 4u);
}

TEST_F(StreamChat, AServerThatNeverAnswersIsRetriedAndGivenUp) {
    // Long enough for a loaded server to take each request in before the
    // client gives up on it; four of them stay far below the 3 s limits.
    m_client.head_timeout = 500ms;
    m_server->enqueue("POST", k_path, testing::FakeResponse{.hang = true}, 4);
    // Without a head limit the call would wait for ever; stopping the server
    // then answers the hanging requests and fails the checks below.
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate makes the wait end at once if the call returned before this thread began
        // to wait, and lets it ignore stray wake-ups. Only when 10 s pass without the flag is the
        // server stopped.
        if (!returned.wait_for(lock, 10s, [&] { return done; })) m_server.reset();
    });
    const Clock::time_point started = Clock::now();
    Result<StepReply> reply = run();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_all();
    watchdog.join();
    // The pointer is empty if the watchdog had to step in. This must be checked after the join and
    // before m_server is used again below.
    ASSERT_TRUE(m_server) << "the call waited for the response head without a limit";
    ASSERT_FALSE(reply.ok());
    const std::string& text = reply.error().text;
    EXPECT_TRUE(text.starts_with(k_network_prefix) && text.ends_with(k_retry_suffix)) << text;
    EXPECT_TRUE(contains(text, "head")) << text;  // the client's own words for this failure
    EXPECT_EQ(m_server->requests().size(), 4u);
    // Four waits of 500 ms and pauses of 5, 10 and 20 ms take about 2 s. With the fixture's head
    // limit of 3 s the four waits alone would take 12, so the bound shows that the shorter limit
    // was used.
    EXPECT_LT(ms_between(started, Clock::now()), 8000);
}

// A success status with a JSON body instead of a stream is final: one request, no retry hint, and
// the start of the body as the reason. This holds even for a complete answer, because a message
// outside a delta is not read.
TEST_F(StreamChat, ASuccessWithoutDataLinesIsAnError) {
    const std::string error_object =
        R"({"error":{"message":"Model Not Exist: the model you asked for is not served here at all","type":"invalid_request_error"}})";
    struct Case {
        const char* desc;
        testing::FakeResponse response;
        std::string status_text;
        std::string excerpt;
    } cases[] = {
        {"a JSON error object", plain(200, error_object), "200 OK", error_object.substr(0, 80)},
        {"a whole answer that ignored stream", plain(201, R"({"choices":[{"message":{"content":"hi"}}]})"), "201 Created",
         R"({"choices":[{"message":{"content":"hi"}}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const size_t before = m_server->requests().size();
        m_server->enqueue("POST", k_path, c.response);
        Result<StepReply> reply = run();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text, fill(k_status_pattern, {c.status_text, c.excerpt}));
        EXPECT_EQ(m_server->requests().size(), before + 1);
    }
}

// Here the stream ends properly but brings no answer. Unlike the silent stream above, the error
// then names the status, 200 OK, and shows the raw start of the body with its line feeds.
TEST_F(StreamChat, AStreamThatEndsBeforeItAnswersIsRetried) {
    const std::string role = sse({{"role", "assistant"}});
    struct Case {
        const char* desc;
        testing::FakeResponse response;
        std::string excerpt;
    } cases[] = {
        {"an empty body", plain(200, ""), ""},
        {"only comments, streamed", chunked({": ping\n", "\n"}), ": ping\n\n"},
        {"a role without content", chunked({role}), role},
        {"half a line", chunked({text_line("lost").substr(0, 20)}), text_line("lost").substr(0, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const size_t before = m_server->requests().size();
        // The queue is served in order: three bad streams, then a good one, which makes the fourth
        // and last attempt succeed.
        m_server->enqueue("POST", k_path, c.response, 3);
        m_server->enqueue("POST", k_path, chunked({text_line("at last"), "data: [DONE]\n"}));
        Result<StepReply> reply = run();
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        // Each attempt must start with an empty reader. In the last row, 20 bytes of an unfinished
        // line would otherwise be joined to the next stream's first line and spoil it, and "at
        // last" would be missing.
        EXPECT_EQ(reply->text, "at last");
        EXPECT_EQ(m_server->requests().size(), before + 4);
        // Four such ends in a row fail with the last one's error.
        m_server->enqueue("POST", k_path, c.response, 4);
        reply = run();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text, fill(k_status_pattern, {"200 OK", c.excerpt}) + k_retry_suffix);
        // Eight requests since the start of the row: four for the call that succeeded and four for
        // the one that failed.
        EXPECT_EQ(m_server->requests().size(), before + 8);
    }
    // "[DONE]" alone is an answer: a blank one.
    m_server->enqueue("POST", k_path, chunked({"data: [DONE]\n"}));
    Result<StepReply> reply = run();
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->text, "");
}

// Covers the three places where a call can spend a long time. In each the cancel must wake the
// wait itself, not just be noticed once the wait is over.
TEST_F(StreamChat, CancelStopsTheCall) {
    struct Case {
        const char* desc;
        testing::FakeResponse response;
    } cases[] = {
        {"during the back-off pause", plain(503, "busy")},
        {"while waiting for the head", testing::FakeResponse{.hang = true}},
        {"while the stream is silent", chunked({text_line("half")}, true)},
    };
    // All three limits are far above the 10 s allowed below, so a row cannot pass because its wait
    // ran out by itself.
    m_client.retry_base = 30000ms;
    m_client.head_timeout = 30000ms;
    m_client.idle_timeout = 30000ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const size_t before = m_server->requests().size();
        m_server->enqueue("POST", k_path, c.response);
        CancelToken token;
        std::thread canceller([&] {
            // Waits for the row's own request to arrive, then a little longer, so that the client
            // has reached the wait in question before the token is raised.
            m_server->wait_for_requests(before + 1, 5000ms);
            std::this_thread::sleep_for(150ms);
            token.cancel();
        });
        const Clock::time_point started = Clock::now();
        Result<StepReply> reply = run(provider(), &m_app, &token);
        // The thread uses the token and locals of this row by reference, so it must be finished
        // before a failed assertion can leave the loop body.
        canceller.join();
        ASSERT_FALSE(reply.ok());
        // The cancel wins over what has arrived: in the last row the text "half" was already
        // streamed, yet the call returns the error and not a partial reply.
        EXPECT_EQ(reply.error().text, k_chat_cancelled_error);
        // Each wait of the call would last its 30 s.
        EXPECT_LT(ms_between(started, Clock::now()), 10000);
        // A cancelled call must not start another attempt, not even after the 503, which would
        // otherwise be retried.
        EXPECT_EQ(m_server->requests().size(), before + 1);
    }
    // A token raised before the call sends nothing.
    CancelToken raised;
    // A deadline of now has passed by the time the call looks at it, so this also shows that an
    // expired deadline counts as a cancel, with the same error text.
    raised.set_deadline(Clock::now());
    const size_t before = m_server->requests().size();
    Result<StepReply> reply = run(provider(), nullptr, &raised);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text, k_chat_cancelled_error);
    EXPECT_EQ(m_server->requests().size(), before);
}

} // namespace
} // namespace kelo
