// Checks of the turn loop against a local provider speaking the streamed
// chat-completions protocol, with a real temporary HOME for the trace and
// hook files.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/core.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "runtime/repair_loop.h"
#include "tools/builtin_registry.h"
#include "support/chat_messages.h"
#include "support/fake_provider.h"
#include "support/json_lines.h"
#include "support/pattern_fill.h"
#include "support/recording_app_handle.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::assistant_with_calls;
using testing::fill;
using testing::k_chat_path;
using testing::lines_of;
using testing::message;
using testing::text_event;
using testing::tool_call;
using testing::tool_message;

// The expected texts are spelled out as literals, so a changed wording in the loop fails these
// tests. They have to match byte for byte, punctuation included.
const std::string k_step_limit_reply = "这个任务有点复杂,我没绕明白,换个说法再试试?";
const std::string k_sub_agent_confirm_stop = "子 agent 遇到需要用户确认的受限动作,已停止执行:";
const std::string k_sub_agent_marker_stop = "子 agent 遇到需要用户确认或被策略拒绝的工具结果,已停止执行。";
const std::string k_deliver_started =
    R"txt(已把这个大任务提交给 Kelo 引擎在后台处理。请这样回复用户:正在做了、约几十秒做好会自动打开并通知,这期间可以继续做别的。不要再调用任何工具。)txt";
const std::string k_deliver_no_engine = "还没法生成文件:Kelo 引擎 runtime 不存在。先在设置里接入并启用一个 API Key。";
const std::string k_deliver_refused = "子 agent 不执行交付型后台任务,请由父 agent 处理。";
const std::string k_empty_answer = "好的。";
// The loop appends the called tool's name to this text. Tests use that to place chosen words in a
// tool result simply by calling a tool of that name.
const std::string k_unknown_action = "未知动作: ";
// The placeholder takes the file's name without its directory: a write to /tmp/a.txt reads
// 写入文件「a.txt」.
const std::string k_write_summary = "写入文件「{}」";
const std::string k_unauthorized_prefix = "接口出错(401 Unauthorized): ";

constexpr char k_key[] = "sk-turnloop-test-key";

// One streamed piece of a tool call; id and name come only with the first piece.
Json call_piece(uint64_t index, const std::string& id, const std::string& name, const std::string& arguments) {
    // The index is what ties pieces of one call together, so it goes into every piece, even those
    // that carry nothing but more argument text.
    Json entry = {{"index", index}, {"function", {{"arguments", arguments}}}};
    // An empty id or name is left out of the event altogether, not sent as an empty string.
    if (!id.empty()) entry["id"] = id;
    if (!name.empty()) entry["function"]["name"] = name;
    return testing::delta_event({{"tool_calls", Json::array({entry})}});
}

// A page that stops the turn the moment it hears a given event.
class CancellingAppHandle : public testing::RecordingAppHandle {
public:
    // The token is kept by reference and has to outlive the handle. An empty event name matches no
    // named event, which gives a page that records without cancelling.
    CancellingAppHandle(CancelToken& token, std::string event) : m_token(token), m_event(std::move(event)) {}
    bool emit(std::string_view event, const Json& payload) override {
        // Recording comes before the cancel, so the event that stopped the turn is still in the
        // record.
        RecordingAppHandle::emit(event, payload);
        if (event == m_event) m_token.cancel();
        return true;
    }

private:
    CancelToken& m_token;
    std::string m_event;
};

// Shared setup for one turn: prepare() builds the messages from a prompt, params_for() wraps them
// for run_turn_loop(), and the two readers return what the run left in the trace and hook files.
// The members are built in the order they are declared, so the temporary home is in place before
// the session store, and the store before the session that refers to it.
class TurnLoop : public ::testing::Test {
protected:
    // A prepared turn on an empty history.
    TurnContext prepare(std::string_view prompt) {
        Result<TurnContext> context = build_turn_messages(prompt, {}, m_session);
        // A non-fatal check, because ASSERT_TRUE returns without a value and so cannot be used in
        // a function that returns one. The inner condition keeps error() from being called on a
        // successful result.
        EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text);
        return std::move(context).value();
    }

    // Offers the model a single tool, zap. The provider's answers are scripted, so tests can still
    // have it call list_dir, write_file or unknown names. A null app stands for a run without a
    // page, as a sub-agent has.
    static TurnLoopParams params_for(const TurnContext& context, std::string prompt, SharedAppHandle app) {
        return turn_loop_params(
            context, nullptr,
            {
                .tools = Json::array({Json{
                    {"type", "function"},
                    {"function", {{"name", "zap"}, {"description", "d"}, {"parameters", Json::object()}}}}}),
                .prompt = std::move(prompt),
                .app = std::move(app),
            });
    }

    std::vector<Json> tool_lines() const { return lines_of(m_home.data_dir() + "/trace.jsonl", "kelo.trace.tool.v1"); }
    // "lifecycle hook" of every hook event, in order.
    std::vector<std::string> hook_events() const {
        // A line with lifecycle pre_tool_use and hook zap becomes "pre_tool_use zap", so a whole
        // run can be compared as one list of strings.
        std::vector<std::string> out;
        for (const Json& line : lines_of(m_home.data_dir() + "/hooks.jsonl"))
            out.push_back(line["lifecycle"].get<std::string>() + " " + line["hook"].get<std::string>());
        return out;
    }

    testing::TempHome m_home;
    SessionStore m_store;
    CurrentSession m_session{m_store};
    testing::FakeProvider m_server{k_key};
    // Keeps a script set in the surrounding environment from taking over: with this variable set,
    // the loop takes its answers from the script and the provider receives no request.
    testing::ScopedEnv m_no_mock{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
};

// Turns the message list into a JSON array, the form in which it appears in a request body, so the
// two can be compared directly.
Json as_json(const MessageList& messages) {
    Json out = Json::array();
    for (const Json& item : messages) out.push_back(item);
    return out;
}

TEST_F(TurnLoop, TextReplyStreamsToThePageAndEndsTheTurn) {
    // Two text events make two chunks on the page but one reply: "你" and "好" are joined to "你好".
    m_server.answer({text_event("你"), text_event("好")});
    const TurnContext context = prepare("打个招呼");
    auto app = std::make_shared<testing::RecordingAppHandle>();

    Result<TurnResult> result = run_turn_loop(params_for(context, "打个招呼", app));
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->reply, "你好");
    EXPECT_EQ(result->outcome, (Json{{"kind", "text"}, {"text", "你好"}}));
    EXPECT_EQ(result->steps, 1u);
    EXPECT_TRUE(result->finished);
    // The result carries the whole conversation, the prepared messages followed by the answer, not
    // just what this turn added.
    MessageList expected = context.messages;
    expected.push_back(message("assistant", "你好"));
    EXPECT_EQ(result->messages, expected);
    EXPECT_EQ(app->payloads("ask-chunk"), (std::vector<Json>{"你", "好"}));
    // A reply that ends the turn stays on the page, so no draft is withdrawn.
    EXPECT_TRUE(app->payloads("ask-draft-reset").empty());

    const testing::RecordedRequest request = m_server.requests().at(0);
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + k_key);
    const Json body = must(parse_json(request.body));
    EXPECT_EQ(body["messages"], as_json(context.messages));
    // Called again just to get at the same tool list; the prompt and the app play no part in it.
    EXPECT_EQ(body["tools"], params_for(context, "", nullptr).tools);
    EXPECT_EQ(body["stream"], true);
}

TEST_F(TurnLoop, StreamedToolCallsRunInOrderAndFeedTheModel) {
    // Step 1: text, then two calls whose pieces interleave, index 1 first.
    m_server.answer({text_event("我先看看"), call_piece(1, "call_b", "zap", "{\"level\""),
            call_piece(0, "call_a", "frobnicate", "{\"a\":"), call_piece(1, "", "", ":2}"),
            call_piece(0, "", "", "1}")});
    // Step 2: one more call; its trace number follows the first step's.
    m_server.answer({call_piece(0, "call_c", "zap", "{}")});
    m_server.answer({text_event("弄好了")});
    const TurnContext context = prepare("帮我处理");
    // The trace lines follow the turn's session even when another one became current.
    m_session.set("session-someone-else");
    auto app = std::make_shared<testing::RecordingAppHandle>();

    // Three model calls are expected: two that answer with tool calls and a third whose plain text
    // ends the turn.
    Result<TurnResult> result = run_turn_loop(params_for(context, "帮我处理", app));
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->reply, "弄好了");
    EXPECT_EQ(result->steps, 3u);
    EXPECT_TRUE(result->finished);

    // The pieces are joined by index: "{\"a\":" and "1}" give {"a":1} for index 0, and
    // "{\"level\"" and ":2}" give {"level":2} for index 1. The calls then stand in index order,
    // although index 1 arrived first.
    const Json call_a = tool_call("call_a", "frobnicate", "{\"a\":1}");
    const Json call_b = tool_call("call_b", "zap", "{\"level\":2}");
    const Json call_c = tool_call("call_c", "zap", "{}");
    MessageList expected = context.messages;
    expected.push_back(assistant_with_calls("我先看看", {call_a, call_b}));
    expected.push_back(tool_message("call_a", k_unknown_action + "frobnicate"));
    expected.push_back(tool_message("call_b", k_unknown_action + "zap"));
    // The sizes are noted while the list grows, to mark what each later request must have carried.
    // With n prepared messages, the first step brings the list to n + 3 (one assistant message,
    // two tool results) and the second to n + 5.
    const size_t after_first_step = expected.size();
    expected.push_back(assistant_with_calls("", {call_c}));
    expected.push_back(tool_message("call_c", k_unknown_action + "zap"));
    const size_t after_second_step = expected.size();
    expected.push_back(message("assistant", "弄好了"));
    EXPECT_EQ(result->messages, expected);

    // Every step sends the whole list as it stands.
    ASSERT_EQ(m_server.request_count(), 3u);
    // Requests are counted from zero, so 1 is the second model call. It must hold the list exactly
    // as it stood after the first step's tool results.
    EXPECT_EQ(m_server.sent_messages(1), as_json(MessageList(expected.begin(), expected.begin() + after_first_step)));
    EXPECT_EQ(m_server.sent_messages(2), as_json(MessageList(expected.begin(), expected.begin() + after_second_step)));

    // Visible text before the calls is withdrawn from the page; a step
    // without text sends no reset.
    const std::vector<std::pair<std::string, Json>> events = app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (std::pair<std::string, Json>{"ask-chunk", "我先看看"}));
    EXPECT_EQ(events[1], (std::pair<std::string, Json>{"ask-draft-reset", "tool_call"}));
    EXPECT_EQ(events[2], (std::pair<std::string, Json>{"ask-chunk", "弄好了"}));

    const std::vector<Json> lines = tool_lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::pair<const char*, Json> expected_lines[] = {
        {"frobnicate", {{"a", 1}}}, {"zap", {{"level", 2}}}, {"zap", Json::object()}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // The trace number counts tool calls over the whole turn, not model steps: the third call
        // gets 3 although it belongs to the second step.
        EXPECT_EQ(lines[i]["step"], i + 1);
        EXPECT_EQ(lines[i]["tool"], expected_lines[i].first);
        // The digest is compared as parsed JSON, so it must hold the joined argument pieces as an
        // object, not as raw text.
        EXPECT_EQ(lines[i]["args_digest"], expected_lines[i].second);
        // The ids come from the prepared context. Taking the session from m_session at the time of
        // the call would give session-someone-else here.
        EXPECT_EQ(lines[i]["session_id"], context.session_id);
        EXPECT_EQ(lines[i]["turn_id"], context.turn_id);
    }
    // Each call's pre and post events stand next to each other, which shows that one call is
    // finished before the next one starts.
    EXPECT_EQ(hook_events(), (std::vector<std::string>{"user_prompt_submit preflight", "pre_tool_use frobnicate",
                                                       "post_tool_use frobnicate", "pre_tool_use zap",
                                                       "post_tool_use zap", "pre_tool_use zap", "post_tool_use zap"}));
}

TEST_F(TurnLoop, FailedBatchesGetARepairNoteThatCounts) {
    // An unknown tool whose name reads as a failure fails twice in a row.
    const std::string failing = "读取失败";
    m_server.answer({call_piece(0, "c1", failing, "{}")});
    m_server.answer({call_piece(0, "c2", failing, "{}")});
    m_server.answer({text_event("没办法")});
    const TurnContext context = prepare("读一下");

    // The loop runs first; the same two batches are then put through the repair functions by hand
    // to work out the notes it should have added.
    Result<TurnResult> result = run_turn_loop(params_for(context, "读一下", nullptr));
    ASSERT_TRUE(result.ok()) << result.error().text;

    // What the repair functions make of the same two batches.
    RepairTracker tracker;
    std::vector<std::string> notes;
    for (int batch_number = 0; batch_number < 2; ++batch_number) {
        // The batch is rebuilt from the tool's name and the text the loop returns for an unknown
        // tool, here 未知动作: 读取失败.
        Json batch = Json::array({tool_step_record(failing, k_unknown_action + failing)});
        const std::optional<Json> repair = track_repair_attempts(batch, tracker);
        // The repair state has to be attached before the prompt is built, because
        // build_repair_prompt() is given the batch as well as the state.
        attach_repair_state(batch, repair);
        const std::optional<std::string> note = build_repair_prompt(batch, repair);
        ASSERT_TRUE(note.has_value());
        notes.push_back(*note);
    }
    // Without this difference, the comparison below could not tell a loop that counts attempts
    // from one that repeats the same note.
    EXPECT_NE(notes[0], notes[1]) << "the second note counts a second attempt";

    MessageList expected = context.messages;
    expected.push_back(assistant_with_calls("", {tool_call("c1", failing, "{}")}));
    expected.push_back(tool_message("c1", k_unknown_action + failing));
    // The note enters the conversation as a user message, after the batch's tool result and before
    // the next model answer.
    expected.push_back(message("user", notes[0]));
    expected.push_back(assistant_with_calls("", {tool_call("c2", failing, "{}")}));
    expected.push_back(tool_message("c2", k_unknown_action + failing));
    expected.push_back(message("user", notes[1]));
    expected.push_back(message("assistant", "没办法"));
    EXPECT_EQ(result->messages, expected);
}

TEST_F(TurnLoop, StepLimitEndsTheTurn) {
    struct Case {
        const char* desc;
        size_t max_steps;
        size_t requests;
        size_t added_messages;
    };
    // With a limit of 0 the turn ends before any request. With a limit of 1 there is one request,
    // and its tool call adds two messages: the assistant's call and the tool's result.
    const Case cases[] = {
        {"no step allowed: no model call", 0, 0, 0},
        {"one step that ran a tool", 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A provider of its own for each case lets the request count start from zero.
        testing::FakeProvider server(k_key);
        // The case without steps queues no answer, as no request is expected.
        if (c.requests) server.enqueue("POST", k_chat_path, testing::sse_response({call_piece(0, "c1", "zap", "{}")}));
        const TurnContext context = prepare("绕一下");
        TurnLoopParams params = params_for(context, "绕一下", nullptr);
        params.max_steps = c.max_steps;

        Result<TurnResult> result = run_turn_loop(std::move(params));
        ASSERT_TRUE(result.ok()) << result.error().text;
        // Running out of steps is reported as a successful result with a stock reply; finished =
        // false is what sets it apart from a real answer.
        EXPECT_EQ(result->reply, k_step_limit_reply);
        EXPECT_EQ(result->outcome, (Json{{"kind", "text"}, {"text", k_step_limit_reply}}));
        EXPECT_EQ(result->steps, c.max_steps);
        EXPECT_FALSE(result->finished);
        EXPECT_EQ(server.requests().size(), c.requests);
        // The stock reply is not added to the messages. In the second case the list therefore ends
        // with the tool result, as checked below.
        EXPECT_EQ(result->messages.size(), context.messages.size() + c.added_messages);
        if (c.added_messages) {
            EXPECT_EQ(result->messages.back(), tool_message("c1", k_unknown_action + "zap"));
        }
    }
}

TEST_F(TurnLoop, ConsentNeededEndsTheTurnWithARequestAndRunsNothing) {
    const std::string path = m_home.path() + "/笔记/周一.txt";
    // The arguments are serialized from JSON so that the path is escaped correctly. The directory
    // name is not ASCII, and the summary is expected to show just the last part of the path.
    const std::string write_arguments = to_compact(Json{{"content", "x"}, {"path", path}});
    // The write stands second in the batch, so a loop that checked consent call by call would
    // already have run list_dir by the time it got there.
    m_server.answer({text_event("  \n"), call_piece(0, "c1", "list_dir", "{\"path\":\"/tmp\"}"),
            call_piece(1, "c2", "write_file", write_arguments)});
    const TurnContext context = prepare("记一下");
    auto app = std::make_shared<testing::RecordingAppHandle>();

    // The request carries its own creation time, so the clock is read before and after the run to
    // bound it.
    const uint64_t before = static_cast<uint64_t>(now_unix_ms());
    Result<TurnResult> result = run_turn_loop(params_for(context, "记一下", app));
    const uint64_t after = static_cast<uint64_t>(now_unix_ms());
    ASSERT_TRUE(result.ok()) << result.error().text;

    const std::string summary = fill(k_write_summary, {"周一.txt"});
    EXPECT_EQ(result->reply, summary);
    EXPECT_EQ(result->steps, 1u);
    EXPECT_FALSE(result->finished);
    // The model's answer is not kept either: the messages are exactly those the turn started with,
    // so no tool call is left in the history without a result.
    EXPECT_EQ(result->messages, context.messages);
    const Json& request = result->outcome;
    ASSERT_TRUE(request.is_object());
    const uint64_t created = request["created_at_ms"].get<uint64_t>();
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    // The action for the write carries its arguments as a parsed object. It expires 180000 ms
    // after creation, which is the 180 seconds of ttl_seconds.
    const Json action = {{"args", {{"content", "x"}, {"path", path}}},
                         {"created_at_ms", created},
                         {"expires_at_ms", created + 180000},
                         {"summary", summary},
                         {"tool", "write_file"},
                         {"ttl_seconds", 180}};
    // The list of actions holds the write alone, although the batch had two calls. The request
    // repeats the action's times and summary at its own level.
    EXPECT_EQ(request, (Json{{"actions", Json::array({action})},
                             {"created_at_ms", created},
                             {"expires_at_ms", created + 180000},
                             {"kind", "confirm"},
                             {"summary", summary},
                             {"ttl_seconds", 180}}));
    // White-space text is no visible draft; and not even list_dir ran.
    EXPECT_TRUE(app->payloads("ask-draft-reset").empty());
    EXPECT_TRUE(tool_lines().empty());
    EXPECT_EQ(hook_events(), (std::vector<std::string>{"user_prompt_submit preflight"}));
}

TEST_F(TurnLoop, SubAgentStopsWhereConsentWouldBeNeeded) {
    const std::string write_arguments = "{\"path\":\"/tmp/a.txt\",\"content\":\"x\"}";
    m_server.answer({text_event("写文件"), call_piece(0, "c1", "write_file", write_arguments)});
    const TurnContext context = prepare("写");
    TurnLoopParams params = params_for(context, "写", nullptr);
    // With confirmation not allowed, the same kind of call that yields a confirm request in the
    // test above must end the run with a plain text outcome.
    params.allow_confirm = false;

    Result<TurnResult> result = run_turn_loop(std::move(params));
    ASSERT_TRUE(result.ok()) << result.error().text;
    // The stop text is the fixed prefix followed by the write's summary, so it names the action
    // that was held back: 写入文件「a.txt」.
    const std::string stop = k_sub_agent_confirm_stop + fill(k_write_summary, {"a.txt"});
    EXPECT_EQ(result->reply, stop);
    EXPECT_EQ(result->outcome, (Json{{"kind", "text"}, {"text", stop}}));
    EXPECT_EQ(result->steps, 1u);
    EXPECT_FALSE(result->finished);
    MessageList expected = context.messages;
    // Unlike a confirm request, this stop leaves the model's call in the messages. It is followed
    // directly by the stop text, with no tool result between them, since the call did not run.
    expected.push_back(assistant_with_calls("写文件", {tool_call("c1", "write_file", write_arguments)}));
    expected.push_back(message("assistant", stop));
    EXPECT_EQ(result->messages, expected);
    EXPECT_TRUE(tool_lines().empty());
}

TEST_F(TurnLoop, StopMarkersEndOnlyRunsWithoutAPage) {
    // The unknown-action answer carries the marker in the name it echoes.
    const std::string marked = "需要确认";
    for (const bool with_page : {false, true}) {
        SCOPED_TRACE(with_page ? "with a page" : "sub-agent");
        // A new home for each round gives each its own trace file, so lines from the first round
        // cannot be counted in the second.
        testing::TempHome home;
        testing::FakeProvider server(k_key);
        server.enqueue("POST", k_chat_path,
                       testing::sse_response({call_piece(0, "c1", marked, "{}"), call_piece(1, "c2", "zap", "{}")}));
        // Only the run with a page gets as far as a second model call and needs an answer for it.
        if (with_page) server.enqueue("POST", k_chat_path, testing::sse_response({text_event("好了")}));
        const TurnContext context = prepare("做");
        SharedAppHandle app = with_page ? std::make_shared<testing::RecordingAppHandle>() : nullptr;

        Result<TurnResult> result = run_turn_loop(params_for(context, "做", app));
        ASSERT_TRUE(result.ok()) << result.error().text;
        const std::vector<Json> lines = lines_of(home.data_dir() + "/trace.jsonl");
        if (with_page) {
            EXPECT_EQ(result->reply, "好了");
            // With a page the marker changes nothing: both calls run and the model is asked again.
            EXPECT_EQ(lines.size(), 2u);
            continue;
        }
        EXPECT_EQ(result->reply, k_sub_agent_marker_stop);
        EXPECT_FALSE(result->finished);
        EXPECT_EQ(result->steps, 1u);
        // The batch's second call never ran.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["tool"], marked);
        const MessageList& messages = result->messages;
        ASSERT_GE(messages.size(), 2u);
        // The marked call did run, so its result is kept, and the stop text comes after it. There
        // is no result for c2.
        EXPECT_EQ(messages[messages.size() - 2], tool_message("c1", k_unknown_action + marked));
        EXPECT_EQ(messages.back(), message("assistant", k_sub_agent_marker_stop));
    }
}

TEST_F(TurnLoop, DeliverablesGoToTheBackgroundOnlyWithAPage) {
    for (const bool with_page : {true, false}) {
        SCOPED_TRACE(with_page ? "with a page" : "sub-agent");
        testing::FakeProvider server(k_key);
        server.enqueue("POST", k_chat_path,
                       testing::sse_response({call_piece(0, "d1", "kelo_deliver", "{\"goal\":\"  季度报告 \"}")}));
        server.enqueue("POST", k_chat_path, testing::sse_response({text_event("在做了")}));
        const TurnContext context = prepare("做季度报告");
        // The variable keeps the recording type rather than the general handle type, since
        // payloads() is needed below. Without a page it is a null pointer of that same type.
        auto app = with_page ? std::make_shared<testing::RecordingAppHandle>() : nullptr;
        // The job ends at the restart, before any engine could be touched.
        testing::ScopedEnv no_engine("KELO_ENGINE_DIR", m_home.path() + "/no-engine");

        Result<TurnResult> result = run_turn_loop(params_for(context, "做季度报告", app));
        ASSERT_TRUE(result.ok()) << result.error().text;
        EXPECT_EQ(result->reply, "在做了");
        // Both rounds continue to the same reply; what differs is the tool result. With a page the
        // model is told that the work has started, without one that the parent has to do it.
        const std::string expected_result = with_page ? k_deliver_started : k_deliver_refused;
        // The model hears the hand-off's text on its next call.
        ASSERT_EQ(server.requests().size(), 2u);
        const Json second = must(parse_json(server.requests()[1].body))["messages"];
        EXPECT_EQ(second.back(), tool_message("d1", expected_result));
        // A refused hand-off starts no job, and there is no page that could be asked for a report.
        if (!with_page) continue;
        // The job reports to the page on its own, after the turn has gone on.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app->payloads("kelo-done").empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(app->payloads("kelo-done"), (std::vector<Json>{k_deliver_no_engine}));
    }
}

TEST_F(TurnLoop, BlankAnswerBecomesTheDefaultReply) {
    m_server.answer({text_event(" \n\t ")});
    const TurnContext context = prepare("嗯");
    Result<TurnResult> result = run_turn_loop(params_for(context, "嗯", nullptr));
    ASSERT_TRUE(result.ok()) << result.error().text;
    // An answer of white space alone still counts as finished. The default text replaces it both
    // in the reply and in the history, so no blank assistant message is kept.
    EXPECT_EQ(result->reply, k_empty_answer);
    EXPECT_TRUE(result->finished);
    EXPECT_EQ(result->messages.back(), message("assistant", k_empty_answer));
}

TEST_F(TurnLoop, AnAnswerWithoutObservingGoesBackToTheModel) {
    const std::string prompt = "桌面上的报告在哪";
    // The gate's text names the task kind found for the prompt, file_system, followed by the rule
    // that says which tools to use first.
    const std::string repair =
        "# observation gate: 禁止无观察回答\n本任务类型:file_system\n"
        "必须先用 list_dir/search_files/find_files/file_info 观察真实文件系统\n"
        "不要直接结束、不要凭记忆回答。先调用对应工具 observe,拿到结果后再 verify/repair/finish。";
    // The same answer is given to both model calls, so the second attempt also ends without a tool
    // call.
    m_server.answer({text_event("在桌面的 reports 文件夹里")}, 2);
    const TurnContext context = prepare(prompt);
    auto app = std::make_shared<testing::RecordingAppHandle>();
    TurnLoopParams params = params_for(context, prompt, app);
    // Two steps are enough to see both outcomes of the gate: the first answer is sent back to the
    // model, and the second arrives with no step left for another try.
    params.max_steps = 2;

    Result<TurnResult> result = run_turn_loop(std::move(params));
    ASSERT_TRUE(result.ok()) << result.error().text;
    // The second request carries the model's answer and the gate's text.
    ASSERT_EQ(m_server.request_count(), 2u);
    const Json sent = m_server.sent_messages(1);
    // Checked first because the indexing below counts from the end; with a shorter list the
    // unsigned subtraction would wrap around.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], message("assistant", "在桌面的 reports 文件夹里"));
    EXPECT_EQ(sent.back(), message("user", repair));
    // One reset although the gate fires twice: the draft is withdrawn when the model is asked
    // again, and the firing on the last step sends no reset.
    EXPECT_EQ(app->payloads("ask-draft-reset"), (std::vector<Json>{"observation_gate"}));
    // On the last step the gate fires again and the turn ends unfinished.
    EXPECT_EQ(result->reply, "还不能直接回答,这个任务需要先用工具观察真实状态。");
    EXPECT_FALSE(result->finished);
    const std::vector<std::string> events = hook_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "stop observation_gate"), 2);
}

TEST_F(TurnLoop, ARefusalAfterAWebObservationGetsTheLiveWebRepair) {
    const std::string prompt = "小红书最近热门话题有哪些";
    const std::string observed = "platform_trends_result: platform=xiaohongshu\n"
                                 "url: https://www.xiaohongshu.com/explore\nread[1]: 话题 A\nverified.ok=true";
    // The registry is shared beyond this test, and the function holds a reference to the local
    // string, so the entry must not stay behind when the test returns.
    register_builtin_tool("platform_trends", [&](const Json&, const ToolCallContext&) { return observed; });
    m_server.answer({call_piece(0, "c1", "platform_trends", "{}")});
    // The model has already observed something at this point, so its refusal is answered with the
    // live web repair and not with the observation gate.
    m_server.answer({text_event("抱歉,我无法直接访问小红书。")});
    m_server.answer({text_event("以下是热门话题:话题 A(来源:小红书探索页)")});
    const TurnContext context = prepare(prompt);
    auto app = std::make_shared<testing::RecordingAppHandle>();

    Result<TurnResult> result = run_turn_loop(params_for(context, prompt, app));
    // This comes before the ASSERT below, which leaves the test at once on failure and would skip
    // the clean-up.
    register_builtin_tool("platform_trends", nullptr);
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_TRUE(result->finished);
    EXPECT_EQ(result->reply, "以下是热门话题:话题 A(来源:小红书探索页)");
    ASSERT_EQ(m_server.request_count(), 3u);
    // Index 2 is the third request, the one sent after the refusal. Its last message is the repair
    // text, given to the model in the user role.
    EXPECT_EQ(m_server.sent_messages(2).back(),
              message("user", "# repair: 这不是合格回答\n你刚才对实时网页任务做了空口拒绝。必须基于前面的 live "
                              "web/tool observation 给出候选结果和不确定性;如果证据不足,说明哪些来源不足、下一步需要"
                              "打开哪个页面核验,但不能只说无法直接访问。"));
    const std::vector<Json> resets = app->payloads("ask-draft-reset");
    // A single reset, for the refusal. The tool step before it had no visible text, so there was
    // no draft to withdraw.
    EXPECT_EQ(resets, (std::vector<Json>{"live_web_refusal"}));
}

TEST_F(TurnLoop, ProviderErrorEndsTheTurnAfterToolsRan) {
    // The first step succeeds and runs its tool, so the error arrives in the middle of a turn that
    // has already had effects.
    m_server.answer({call_piece(0, "c1", "zap", "{}")});
    m_server.enqueue("POST", k_chat_path, testing::FakeResponse{.status = 401, .body = "{\"error\":\"bad key\"}"});
    const TurnContext context = prepare("试试");

    Result<TurnResult> result = run_turn_loop(params_for(context, "试试", nullptr));
    ASSERT_FALSE(result.ok());
    // The provider's body is passed on unchanged behind the prefix, with no attempt to pick the
    // message out of the JSON.
    EXPECT_EQ(result.error().text, k_unauthorized_prefix + "{\"error\":\"bad key\"}");
    // What ran stays done.
    EXPECT_EQ(tool_lines().size(), 1u);
}

// Each case stops the run at another point: before any model call, between an answer and its first
// tool call, and during a request that gets no answer. All of them must give the same cancelled
// error.
TEST_F(TurnLoop, CancelStopsTheRunWhereverItWaits) {
    struct Case {
        const char* desc;
        std::vector<testing::FakeResponse> responses;
        // The cancel comes with this page event, or by a deadline.
        std::string cancel_on_event;
        // Zero means no deadline. Together with an empty event name it means that the token is
        // cancelled before the loop starts.
        std::chrono::milliseconds deadline{0};
        size_t tool_lines;
    };
    testing::FakeResponse hanging;
    hanging.hang = true;
    // The last number is how many calls reach the trace. It is 0 when the page cancels on the
    // draft reset, which comes before the first call, and 1 when the deadline passes in the second
    // step, after the first step's call.
    const Case cases[] = {
        {"before the first step", {}, "", std::chrono::milliseconds(0), 0},
        {"between the model's answer and the first call",
         {testing::sse_response({text_event("好"), call_piece(0, "c1", "zap", "{}")})},
         "ask-draft-reset",
         std::chrono::milliseconds(0),
         0},
        {"while the provider keeps the next step waiting",
         {testing::sse_response({call_piece(0, "c1", "zap", "{}")}), hanging},
         "",
         std::chrono::milliseconds(2000),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        testing::FakeProvider server(k_key);
        for (const testing::FakeResponse& response : c.responses) server.enqueue("POST", k_chat_path, response);
        const TurnContext context = prepare("慢慢来");
        // Declared before the app and the parameters, which both refer to it, so it is destroyed
        // after them.
        CancelToken token;
        auto app = std::make_shared<CancellingAppHandle>(token, c.cancel_on_event);
        if (c.cancel_on_event.empty() && c.deadline.count() == 0) token.cancel();
        // The deadline is counted from here, after the turn is prepared. Its 2000 ms have to cover
        // the whole first step, or the expected trace line would be missing.
        if (c.deadline.count() > 0) token.set_deadline(std::chrono::steady_clock::now() + c.deadline);
        TurnLoopParams params = params_for(context, "慢慢来", app);
        params.cancel = &token;

        const auto started = std::chrono::steady_clock::now();
        Result<TurnResult> result = run_turn_loop(std::move(params));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text, k_turn_cancelled_error);
        // The hanging provider is otherwise left only at the 60 s head limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        // The request left hanging counts as well, so the numbers are 0, 1 and 2: the loop got
        // exactly as far as the case describes.
        EXPECT_EQ(server.requests().size(), c.responses.size());
        EXPECT_EQ(lines_of(home.data_dir() + "/trace.jsonl").size(), c.tool_lines);
    }
}

TEST_F(TurnLoop, MalformedCallsRunAnyway) {
    // Scripted: the wire cannot carry a call without an id.
    const Json script = Json::array(
        {Json{{"tool_calls", Json::array({Json{{"function", {{"name", "zap"}, {"arguments", "not json"}}}},
                                          Json{{"function", {{"name", "zip"}, {"arguments", "[1,2]"}}}, {"id", 7}}})}},
         Json{{"content", "行"}}});
    // Replaces the fixture's unset variable for the length of this test, so the answers come from
    // the script: first the two odd calls, then the closing text.
    testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT", to_compact(script));
    const TurnContext context = prepare("乱来");

    Result<TurnResult> result = run_turn_loop(params_for(context, "乱来", nullptr));
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->reply, "行");
    const MessageList& messages = result->messages;
    // Four messages are added: the assistant message with both calls, one result for each call,
    // and the final answer.
    ASSERT_EQ(messages.size(), context.messages.size() + 4);
    // A missing id and an id that is a number are treated alike: both results carry an empty id.
    EXPECT_EQ(messages[messages.size() - 3], tool_message("", k_unknown_action + "zap"));
    EXPECT_EQ(messages[messages.size() - 2], tool_message("", k_unknown_action + "zip"));
    const std::vector<Json> lines = tool_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Text that is not JSON becomes an empty object, while valid JSON that is not an object is
    // kept as it is: "[1,2]" stays an array.
    EXPECT_EQ(lines[0]["args_digest"], Json::object());
    EXPECT_EQ(lines[1]["args_digest"], Json::array({1, 2}));
    // Confirms that the script answered both steps and nothing went over the wire.
    EXPECT_EQ(m_server.request_count(), 0u);
}

} // namespace
} // namespace kelo
