// Checks of the streamed chat client: the line reader and delta assembly on
// their own, the whole call against a local provider, the mock script and
// the HTML filter.
#include "agent/stream.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/recording_app_handle.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Texts as the user sees them, taken from the examples of the error table.
const std::string k_unauthorized_prefix = "接口出错(401 Unauthorized): ";
const std::string k_network_prefix = "网络异常: ";
const std::string k_retry_suffix = "(重试多次仍失败,检查网络或稍后再试)";
const std::string k_no_key = "当前 API 接入没有可用 key";
const std::string k_status_pattern = "接口出错({}): {}";
const std::string k_mock_invalid_pattern = "KELO_AGENT_MOCK_SCRIPT JSON invalid:{}";
const std::string k_mock_not_array = "KELO_AGENT_MOCK_SCRIPT must be a JSON array";
const std::string k_empty_script_reply = "好的。";
const std::string k_html_note_pattern = "抓到的是网页 HTML/JS 源码,不是可直接回答的可读数据(title:{})。不要原样输出源码。请换策略:用浏览器观察页面/使用站内搜索或公开搜索结果/若需要登录则告诉用户需要登录后再查。";
const std::string k_unknown_title = "未知页面";

// The pattern with its "{}" holes filled in order.
std::string fill(std::string pattern, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        const size_t at = pattern.find("{}");
        if (at == std::string::npos) break;
        pattern.replace(at, 2, value);
    }
    return pattern;
}

std::string sse(const Json& delta) { return "data: " + to_compact(Json{{"choices", Json::array({{{"delta", delta}}})}}) + "\n"; }
std::string text_line(const std::string& text) { return sse({{"content", text}}); }
std::string call_line(const Json& calls) { return sse({{"tool_calls", calls}}); }

Json call(const std::string& id, const std::string& name, const std::string& arguments) {
    return {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

Json as_array(const std::vector<Json>& calls) {
    Json out = Json::array();
    for (const Json& entry : calls) out.push_back(entry);
    return out;
}

// ---- the line reader and delta assembly ----

struct ReaderCase {
    const char* desc;
    std::vector<std::string> chunks;
    std::string text;
    std::vector<std::string> pieces;
    Json calls;
};

TEST(ChatStreamReader, GathersTextAndToolCalls) {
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
         "", {}, Json::array({call("call_a", "read_file", "{\"path\":\"/tmp\"}")})},
        {"calls come out in index order and nameless ones are dropped",
         {call_line(Json::array({{{"index", 3}, {"id", "c3"}, {"function", {{"name", "list_dir"}, {"arguments", "{}"}}}},
                                 {{"index", 7}, {"id", "c7"}, {"function", {{"arguments", "{\"x\":1}"}}}}})),
          text_line("thinking"),
          call_line(Json::array({{{"index", 0}, {"id", "c0"}, {"function", {{"name", "file_info"}}}}}))},
         "thinking", {"thinking"}, Json::array({call("c0", "file_info", ""), call("c3", "list_dir", "{}")})},
        {"a missing or negative index counts as 0",
         {call_line(Json::array({{{"id", "first"}, {"function", {{"name", "a"}, {"arguments", "1"}}}}})),
          call_line(Json::array({{{"index", -2}, {"function", {{"arguments", "2"}}}}})),
          call_line(Json::array({{{"index", 1.0}, {"function", {{"arguments", "3"}}}}}))},
         "", {}, Json::array({call("first", "a", "123")})},
        {"a later name replaces the earlier one, the id may stay empty",
         {call_line(Json::array({{{"index", 0}, {"function", {{"name", "old"}}}}})),
          call_line(Json::array({{{"index", 0}, {"function", {{"name", "new"}}}}}))},
         "", {}, Json::array({call("", "new", "")})},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.desc);
        ChatStreamReader reader;
        std::vector<std::string> pieces;
        for (const std::string& chunk : c.chunks)
            reader.feed(chunk, [&](const std::string& piece) { pieces.push_back(piece); });
        const StepReply reply = reader.reply();
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(to_compact(as_array(reply.tool_calls)), to_compact(c.calls));
        EXPECT_TRUE(reader.saw_data_line());
    }
}

TEST(ChatStreamReader, CharactersCutBetweenChunksDecodeWhole) {
    const std::string body = text_line("你好,世界🙂") + text_line("再见");
    for (size_t cut = 1; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        ChatStreamReader reader;
        reader.feed(body.substr(0, cut));
        reader.feed(body.substr(cut));
        EXPECT_EQ(reader.text(), "你好,世界🙂再见");
    }
    // Byte by byte, as a slow server might send it.
    ChatStreamReader reader;
    std::vector<std::string> pieces;
    for (char byte : body) reader.feed(std::string(1, byte), [&](const std::string& piece) { pieces.push_back(piece); });
    EXPECT_EQ(pieces, (std::vector<std::string>{"你好,世界🙂", "再见"}));
}

TEST(ChatStreamReader, KnowsWhetherAnyDataLineCame) {
    struct Case {
        const char* desc;
        std::string body;
        bool saw_data;
    } cases[] = {
        {"an error object", "{\"error\":{\"message\":\"bad model\"}}", false},
        {"an error object with line feed", "{\"error\":\"x\"}\n", false},
        {"only comments", ": keep-alive\n\n", false},
        {"nothing", "", false},
        {"a done line", "data: [DONE]\n", true},
        {"an unfinished data line", "data: {\"choi", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        ChatStreamReader reader;
        reader.feed(c.body);
        EXPECT_EQ(reader.saw_data_line(), c.saw_data);
    }
}

TEST(ChatStreamReader, BodyStartIsTheFirstCharacters) {
    ChatStreamReader reader;
    std::string body;
    for (int i = 0; i < 50; ++i) body += "错误";
    reader.feed(body.substr(0, 7));  // cuts the third character
    reader.feed(body.substr(7));
    EXPECT_EQ(reader.body_start(80), std::string(take_chars(body, 80)));
    EXPECT_EQ(reader.body_start(3), "错误错");
}

TEST(AssistantToolCalls, SkipsNamelessCallsInIndexOrder) {
    PartialToolCalls calls;
    calls[9] = {"id9", "b", "{}"};
    calls[2] = {"", "a", ""};
    calls[5] = {"id5", "", "{\"lost\":true}"};
    EXPECT_EQ(to_compact(as_array(assistant_tool_calls(calls))),
              to_compact(Json::array({call("", "a", ""), call("id9", "b", "{}")})));
    EXPECT_FALSE(next_tool_call_entry(calls[5]).has_value());
}

// ---- the mock script ----

class MockScript : public ::testing::Test {
protected:
    testing::ScopedEnv m_script{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
};

TEST_F(MockScript, UnsetMeansOff) {
    EXPECT_FALSE(mock_model_reply().has_value());
    testing::ScopedEnv invalid("KELO_AGENT_MOCK_SCRIPT", std::string("[\xff]"));
    EXPECT_FALSE(mock_model_reply().has_value());
}

TEST_F(MockScript, BrokenScriptsFailEveryCall) {
    struct Case {
        const char* desc;
        std::string value;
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
        for (int call = 0; call < 2; ++call) {
            std::optional<Result<StepReply>> reply = mock_model_reply();
            ASSERT_TRUE(reply.has_value());
            ASSERT_FALSE(reply->ok());
            if (c.parses) {
                EXPECT_EQ(reply->error().text, k_mock_not_array);
            } else {
                std::string parser_message;
                try {
                    [[maybe_unused]] Json parsed = Json::parse(c.value);
                } catch (const Json::exception& e) {
                    parser_message = e.what();
                }
                ASSERT_FALSE(parser_message.empty());
                EXPECT_EQ(reply->error().text, fill(k_mock_invalid_pattern, {parser_message}));
            }
        }
    }
}

TEST_F(MockScript, TurnsAdvanceRepeatTheLastAndRestartOnChange) {
    const std::string two = R"([{"content":"one"},{"content":"two","tool_calls":[]}])";
    std::vector<std::string> texts;
    {
        testing::ScopedEnv script("KELO_AGENT_MOCK_SCRIPT", two);
        for (int call = 0; call < 4; ++call) texts.push_back(must(std::move(*mock_model_reply())).text);
    }
    {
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
    for (int call = 0; call < 2; ++call) {
        StepReply reply = must(std::move(*mock_model_reply()));
        EXPECT_EQ(reply.text, k_empty_script_reply);
        EXPECT_TRUE(reply.tool_calls.empty());
    }
}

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
                  call("mock_call_1", "write_file", R"({"content":"x y","n":[1,2],"path":"b"})"),
                  call("mock_call_2", "list_dir", ""),
                  call("mock_call_3", "file_info", "{}"),
                  call("mock_call_4", "", "[true]"),
              })));
}

TEST_F(MockScript, ConcurrentCallsTakeDifferentTurns) {
    Json script = Json::array();
    constexpr int count = 16;
    for (int i = 0; i < count; ++i) script.push_back({{"content", "turn " + std::to_string(i)}});
    testing::ScopedEnv variable("KELO_AGENT_MOCK_SCRIPT", to_compact(script));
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
    EXPECT_TRUE(app.events().empty());
}

TEST(ChatRequest, WithoutATextKeyNothingIsSent) {
    for (const Json& provider : {Json::object(), Json{{"api_key", nullptr}}, Json{{"api_key", 12}}}) {
        SCOPED_TRACE(to_compact(provider));
        Result<StepReply> reply = next_model_reply(provider, ChatClient{}, Json::array(), Json::array(), nullptr);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text, k_no_key);
    }
}

// ---- the HTML filter ----

TEST(LooksLikeHtml, ReplacesPagesAndKeepsOtherText) {
    const std::string three_scripts = "<script>a</script><script>b</script><script>c</script>";
    std::string long_title;
    for (int i = 0; i < 90; ++i) long_title += "题";
    struct Case {
        const char* desc;
        std::string text;
        std::optional<std::string> title;  // none: returned unchanged
    } cases[] = {
        {"blank lines, then a doctype in capitals", "\n\n  \t\n<!DOCTYPE html>\n<p>x</p>", k_unknown_title},
        {"JSON text", "{\"html\":\"<b>\",\"ok\":true}", std::nullopt},
        {"plain output", "All 12 tests passed\n", std::nullopt},
        {"a title with blanks around it", "<html><head><TITLE>  我的 页面 \n</Title></head>", "我的 页面"},
        {"head and body without html", "<head></head><body>x</body>", k_unknown_title},
        {"two scripts only", "<script>a</script><script>b</script>", std::nullopt},
        {"three scripts", three_scripts, k_unknown_title},
        {"an html tag further in", "log line\n<html>", k_unknown_title},
        {"an html tag past the first 1200 characters", std::string(1300, 'x') + "<html>", std::nullopt},
        {"an empty title", "<html><title> </title>", k_unknown_title},
        {"a title without its end tag", "<html><title>open", k_unknown_title},
        {"a long title is cut to 80 characters", "<html><title>" + long_title + "</title>", std::string(take_chars(long_title, 80))},
        {"the title is looked for in the whole text", "<html>" + std::string(2000, ' ') + "<title>far</title>", "far"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string expected = c.title ? fill(k_html_note_pattern, {*c.title}) : c.text;
        EXPECT_EQ(looks_like_html(c.text), expected);
    }
}

} // namespace
} // namespace kelo
