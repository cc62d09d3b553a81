/*
 * Checks thread.run from its limits to the records a turn leaves on disk. The limits are tested by
 * direct calls; the other tests talk to a server process, first without a provider and then,
 * through the HeadlessTurn fixture, with a fake one. There a test queues the model's answers,
 * starts a server, sends requests, and compares the response with what the provider was sent and
 * with the files under the temporary home. Answers must be queued before the request that uses
 * them. The provider's request list grows over a whole test, so requests are picked by their
 * position in it.
 */
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/confinement_status.h"
#include "runtime/app_server.h"
#include "runtime/session.h"
#include "support/fake_path.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/json_lines.h"
#include "support/mcp_servers.h"
#include "support/provider_environment.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::delta_event;
using testing::k_chat_path;
using testing::text_event;

// An integer from zero up is clamped to 1..12 steps or 1000..300000 ms; everything else gives the
// defaults, 12 and 120000. So a timeout_ms of 10 becomes 1000, but -5000 becomes 120000 and not
// 1000. The type decides, not the value: 1500.0 is whole yet counts as a fraction. UINT64_MAX has
// to clamp to 300000; read as a signed number it would turn negative and give 120000.
TEST(ThreadRunLimits, ClampsNonNegativeIntegersAndDefaultsEverythingElse) {
    struct Case {
        const char* desc;
        // Json rather than numbers, so that values of the wrong type can be passed as well.
        Json params;
        size_t max_steps;
        uint64_t timeout_ms;
    } cases[] = {
        {"nothing given", Json::object(), 12, 120000},
        {"params not an object", Json::array({1, 2}), 12, 120000},
        {"in range", {{"max_steps", 5}, {"timeout_ms", 4500}}, 5, 4500},
        {"at the bounds", {{"max_steps", 1}, {"timeout_ms", 1000}}, 1, 1000},
        {"at the upper bounds", {{"max_steps", 12}, {"timeout_ms", 300000}}, 12, 300000},
        {"zero and tiny clamp up", {{"max_steps", 0}, {"timeout_ms", 10}}, 1, 1000},
        {"large clamp down", {{"max_steps", 99}, {"timeout_ms", 999999999}}, 12, 300000},
        {"beyond 64-bit signed", {{"max_steps", UINT64_MAX}, {"timeout_ms", UINT64_MAX}}, 12, 300000},
        {"negative", {{"max_steps", -3}, {"timeout_ms", -5000}}, 12, 120000},
        {"fractions", {{"max_steps", 2.5}, {"timeout_ms", 1500.0}}, 12, 120000},
        {"texts holding digits", {{"max_steps", "3"}, {"timeout_ms", "2000"}}, 12, 120000},
        {"booleans and null", {{"max_steps", true}, {"timeout_ms", nullptr}}, 12, 120000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const ThreadRunLimits limits = thread_run_limits(c.params);
        EXPECT_EQ(limits.max_steps, c.max_steps);
        EXPECT_EQ(limits.timeout_ms, c.timeout_ms);
    }
}

// Refusals of thread.run that come before any turn is prepared; none of
// them may load a session or change the current one.
TEST(HeadlessThreadRun, RefusesBadParamsBeforeTouchingSessions) {
    testing::TempHome home;
    // Without a provider, a case that slipped past the checks would fail with -32000 and not with
    // the -32001 expected below.
    testing::ProviderEnvironment no_provider;
    // What the path-like ids would reach if they were used.
    const Json line = {{"message", {{"role", "user"}, {"content", "x"}}}, {"session_id", "escaped"}};
    // From the sessions directory the id "../escaped" leads to this file.
    home.write(".kelo/escaped.jsonl", to_compact(line) + "\n");
    // The id ".." with ".jsonl" appended gives this name, so loading by that id would find a file
    // as well.
    home.write(".kelo/sessions/...jsonl", to_compact(line) + "\n");

    // The prompt is checked before the session id: a blank prompt together with a bad id reports
    // the prompt.
    const std::string prompt_required = "thread.run requires params.prompt";
    // These ids are refused for their form, even where a file would be found. A well-formed name
    // that is not stored gets as far as the failed read and has another message.
    const std::string not_plain = "params.session_id is not a plain name";
    struct Case {
        const char* desc;
        Json params;  // null: left out
        std::string message;  // a prefix where it ends in ":"
    } cases[] = {
        {"no params", nullptr, prompt_required},
        {"params an array", Json::array({"hello"}), prompt_required},
        {"params a text", "hello", prompt_required},
        {"no prompt", {{"session_id", "escaped"}}, prompt_required},
        {"prompt not a text", {{"prompt", 42}}, prompt_required},
        {"blank prompt", {{"prompt", " \n\t\xe3\x80\x80 "}}, prompt_required},
        {"blank prompt before a bad session id", {{"prompt", "  "}, {"session_id", "../escaped"}}, prompt_required},
        {"slash", {{"prompt", "hi"}, {"session_id", "../escaped"}}, not_plain},
        {"backslash", {{"prompt", "hi"}, {"session_id", "..\\escaped"}}, not_plain},
        {"colon", {{"prompt", "hi"}, {"session_id", "c:escaped"}}, not_plain},
        {"dots only", {{"prompt", "hi"}, {"session_id", ".."}}, not_plain},
        {"unknown session", {{"prompt", "hi"}, {"session_id", "session-missing"}}, "读取 session 失败:"},
        // The id is not trimmed: padded, it names no stored session.
        {"padded session id", {{"prompt", "hi"}, {"session_id", " escaped"}}, "读取 session 失败:"},
    };
    // One server for all the cases, so a session change made by one of them can still be seen at
    // the end.
    testing::HeadlessProcess server;
    // session.list names an active session even before the first turn, which gives the test
    // something to compare with.
    const std::string active = server.call({{"id", 0}, {"method", "session.list"}})["result"]["active_session_id"];
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Json request = {{"id", ++id}, {"method", "thread.run"}};
        // A null stands for a request without the member, which is not the same as sending params
        // as null.
        if (!c.params.is_null()) request["params"] = c.params;
        const Json response = server.call(request);
        EXPECT_EQ(response["id"], id);
        ASSERT_TRUE(response.contains("error")) << to_compact(response);
        // -32001 marks a request refused for its params; a turn that was begun and failed gets
        // -32000.
        EXPECT_EQ(response["error"]["code"], -32001);
        const std::string message = response["error"]["message"];
        // A message that ends in a colon is followed by details that the test leaves open; the
        // others must match in full.
        if (c.message.ends_with(":")) EXPECT_TRUE(message.starts_with(c.message)) << message;
        else EXPECT_EQ(message, c.message);
    }
    EXPECT_EQ(server.call({{"id", 99}, {"method", "session.list"}})["result"]["active_session_id"], active);
}

// The first request names no session, the second names the stored one. Both fail with the same
// error, yet the named session is the active one afterwards: the failed turn does not undo the
// load.
TEST(HeadlessThreadRun, WithoutAProviderFailsTheTurnButKeepsTheLoadedSession) {
    testing::TempHome home;
    testing::ProviderEnvironment no_provider;
    // Written by the test through the store class itself, before the server starts. The two
    // messages give the two lines counted at the end.
    SessionStore().append_rollout("session-stored", "turn-1",
                   {{{"role", "system"}, {"content", "sys"}}, {{"role", "user"}, {"content", "old"}}}, 1);
    testing::HeadlessProcess server;
    for (const Json& params : {Json{{"prompt", "hi"}}, Json{{"prompt", "hi"}, {"session_id", "session-stored"}}}) {
        SCOPED_TRACE(to_compact(params));
        const Json response = server.call({{"id", 1}, {"method", "thread.run"}, {"params", params}});
        EXPECT_EQ(response["error"], (Json{{"code", -32000}, {"message", "还没启用可用 API 接入"}}));
    }
    EXPECT_EQ(server.call({{"id", 2}, {"method", "session.list"}})["result"]["active_session_id"], "session-stored");
    // Still the two stored lines: the prompt of the failed turn was not appended.
    EXPECT_EQ(testing::output_lines(home.read(".kelo/sessions/session-stored.jsonl").value_or("")).size(), 2u);
}

// The fake provider is set up with this key. It has to arrive in the authorization header and must
// not turn up in a response.
constexpr char k_key[] = "sk-headless-test-key";

// One streamed delta that holds a complete tool call at index 0. The arguments travel as JSON text
// and not as an object, which is why callers pass a string.
Json call_event(const std::string& id, const std::string& name, const std::string& arguments) {
    return delta_event({{"tool_calls", Json::array({Json{{"index", 0},
                                                         {"id", id},
                                                         {"function", {{"name", name}, {"arguments", arguments}}}}})}});
}

// The program against a local provider, in a fresh HOME.
class HeadlessTurn : public ::testing::Test {
protected:
    // The clock of a deadline test starts once the program serves: start-up
    // (slow under the sanitizers) is not part of the deadline.
    static void wait_until_serving(testing::HeadlessProcess& server) {
        // initialize asks no model, so this call uses up none of the queued answers and adds no
        // request to the provider's list.
        EXPECT_EQ(server.call({{"id", 0}, {"method", "initialize"}})["result"]["server"], "kelo-app");
    }
    // Returns the whole response, so the caller picks result or error. The limit is how long the
    // test waits for the answer; it is separate from timeout_ms in the params, which the server
    // enforces.
    static Json run(testing::HeadlessProcess& server, const Json& params, int id = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return server.call({{"id", id}, {"method", "thread.run"}, {"params", params}}, limit);
    }
    // One entry for each stored message, in file order. Tests that allow nothing to be stored
    // expect an empty list.
    std::vector<Json> rollout(const std::string& session_id) const {
        return testing::lines_of(m_home.data_dir() + "/sessions/" + session_id + ".jsonl");
    }
    // Turn lines share trace.jsonl with the tool lines; the schema name picks them out.
    std::vector<Json> turn_lines() const {
        return testing::lines_of(m_home.data_dir() + "/trace.jsonl", "kelo.trace.turn.v1");
    }
    // Searches the compact JSON text and not just the contents, so a quote inside a content has to
    // be looked for in its escaped form.
    static bool mentions(const Json& messages, const std::string& text) {
        return to_compact(messages).find(text) != std::string::npos;
    }

    // Declared before the provider, so it is built first and destroyed last.
    testing::TempHome m_home;
    testing::FakeProvider m_server{k_key};
};

// Follows two turns of one server from the request to the files. The first leaves three rollout
// lines, the second adds only two: the system prompt is sent with each turn but stored once.
TEST_F(HeadlessTurn, TextTurnAnswersTheResultAndWritesTheRecords) {
    // Two stream events that must be joined into one reply, with the leading space of the second
    // kept.
    m_server.answer({text_event("hello"), text_event(" world")});
    testing::HeadlessProcess server;
    const Json response = run(server, {{"prompt", " \n first prompt\t"}});
    const Json& result = response["result"];
    ASSERT_TRUE(result.is_object()) << to_compact(response);
    std::set<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.insert(key);
    // The exact set of members: an extra one fails the test just as a missing one does.
    EXPECT_EQ(keys, (std::set<std::string>{"ok", "reply", "response", "runtime", "schema", "session_id", "steps",
                                           "turn_id"}));
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["reply"], "hello world");
    EXPECT_EQ(result["response"], (Json{{"kind", "text"}, {"text", "hello world"}}));
    EXPECT_EQ(result["runtime"]["schema"], "kelo.runtime_trace.v1");
    EXPECT_EQ(result["runtime"]["model"]["provider_id"], "deepseek");
    EXPECT_EQ(result["runtime"]["model"]["key_configured"], true);
    EXPECT_EQ(result["schema"], "kelo.headless.thread_result.v1");
    EXPECT_EQ(result["steps"], 1);
    const std::string session_id = result["session_id"];
    const std::string turn_id = result["turn_id"];
    EXPECT_TRUE(session_id.starts_with("session-")) << session_id;
    EXPECT_TRUE(turn_id.starts_with("turn-")) << turn_id;
    EXPECT_EQ(to_compact(response).find(k_key), std::string::npos) << "the key leaked into the response";

    // The model got the trimmed prompt after a fresh system prompt, with the key.
    const Json sent = m_server.sent_messages(0);
    ASSERT_TRUE(sent.is_array());
    EXPECT_EQ(sent.front()["role"], "system");
    EXPECT_EQ(sent.back(), (Json{{"content", "first prompt"}, {"role", "user"}}));
    EXPECT_EQ(m_server.requests()[0].header("authorization"), std::string("Bearer ") + k_key);

    const std::vector<Json> lines = rollout(session_id);
    ASSERT_EQ(lines.size(), 3u);
    const char* roles[] = {"system", "user", "assistant"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["role"], roles[i]);
        EXPECT_EQ(lines[i]["turn_id"], turn_id);
        // Only the user line, at index 1, marks the start of a turn.
        EXPECT_EQ(lines[i]["turn_boundary"], i == 1);
    }
    EXPECT_EQ(lines[2]["message"]["content"], "hello world");
    const std::vector<Json> turns = turn_lines();
    // One turn writes one line, and its user text is the trimmed prompt.
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["turn_id"], turn_id);
    EXPECT_EQ(turns[0]["user"], "first prompt");
    EXPECT_EQ(turns[0]["reply"], "hello world");
    EXPECT_TRUE(m_home.read(".kelo/tasks/latest.json"));

    // The next turn continues the same conversation and session.
    m_server.answer({text_event("again")});
    // Names no session, so it has to go on in the active one. The turn gets an id of its own all
    // the same.
    const Json second = run(server, {{"prompt", "second prompt"}}, 2)["result"];
    EXPECT_EQ(second["session_id"], session_id);
    EXPECT_NE(second["turn_id"], turn_id);
    // Requests are counted from zero, so this is the one made for the second prompt.
    const Json history = m_server.sent_messages(1);
    ASSERT_TRUE(history.is_array());
    EXPECT_EQ(history.front()["role"], "system");
    EXPECT_TRUE(mentions(history, "first prompt"));
    EXPECT_TRUE(mentions(history, "hello world"));
    EXPECT_EQ(history.back(), (Json{{"content", "second prompt"}, {"role", "user"}}));
    const std::vector<Json> grown = rollout(session_id);
    // Three lines from the first turn, then the new question at index 3 and its answer at index 4.
    ASSERT_EQ(grown.size(), 5u);
    EXPECT_EQ(grown[3]["message"]["content"], "second prompt");
    EXPECT_EQ(grown[4]["message"]["content"], "again");
    EXPECT_EQ(grown[4]["turn_id"], second["turn_id"]);
    EXPECT_EQ(turn_lines().size(), 2u);

    const std::optional<ExitStatus> status = server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

// A server started after the session was written must continue it, either by session.resume and a
// thread.run without an id, or by thread.run with the id. Each pass has its own session and its
// own server, so the first cannot help the second.
TEST_F(HeadlessTurn, AStoredSessionIsContinuedWhetherResumedOrNamed) {
    for (const bool resume_first : {true, false}) {
        SCOPED_TRACE(resume_first ? "session.resume, then thread.run" : "thread.run with session_id");
        const std::string id = resume_first ? "session-resumed" : "session-named";
        SessionStore().append_rollout(id, "turn-1",
                       {{{"role", "system"}, {"content", "old system"}},
                        {{"role", "user"}, {"content", "stored question"}},
                        {{"role", "assistant"}, {"content", "stored answer"}}},
                       1);
        // The provider still holds the requests of the earlier pass, so the count taken before the
        // turn is the index of the request this turn will make.
        const size_t request = m_server.requests().size();
        m_server.answer({text_event("continued")});
        testing::HeadlessProcess server;
        Json params = {{"prompt", "follow-up"}};
        if (resume_first) {
            EXPECT_EQ(server.call({{"id", 1}, {"method", "session.resume"}, {"params", {{"session_id", id}}}})["result"]
                                 ["active_session_id"],
                      id);
        } else {
            params["session_id"] = id;
        }
        const Json result = run(server, params, 2)["result"];
        EXPECT_EQ(result["session_id"], id);
        const Json sent = m_server.sent_messages(request);
        ASSERT_TRUE(sent.is_array());
        EXPECT_TRUE(mentions(sent, "stored question"));
        EXPECT_TRUE(mentions(sent, "stored answer"));
        // A fresh system prompt replaced the stored one.
        EXPECT_FALSE(mentions(sent, "old system"));
        const std::vector<Json> lines = rollout(id);
        // The three stored messages plus the question and the answer. The fresh system prompt
        // replaced the old one in what was sent, but it is not appended to the file.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3]["message"]["content"], "follow-up");
        EXPECT_EQ(lines[4]["message"]["content"], "continued");
    }
}

// A long stored session is sent as the window sends it: its first message
// (replaced by a fresh system prompt) and the tail from the first user
// message among its last 20.
TEST_F(HeadlessTurn, AResumedOrForkedLongSessionIsSentTrimmed) {
    // One system message and 15 pairs make 31 messages, with question n at index 1 + 2n. The last
    // 20 begin at 31 - 20 = 11, which is question 5, a user message, so none of the 20 has to be
    // dropped.
    MessageList stored = {{{"role", "system"}, {"content", "old system"}}};
    for (int turn = 0; turn < 15; ++turn) {
        stored.push_back({{"role", "user"}, {"content", "question " + std::to_string(turn)}});
        stored.push_back({{"role", "assistant"}, {"content", "answer " + std::to_string(turn)}});
    }
    // Messages 11 to 30: question 5 opens the last 20.
    const std::vector<Json> kept(stored.begin() + 11, stored.end());
    // Both ways of loading must lead to the same trimming; each gets a stored session of its own.
    const std::pair<const char*, const char*> loads[] = {{"session.resume", "session-long-resumed"},
                                                         {"session.fork", "session-long-forked"}};
    for (const auto& [method, id] : loads) {
        SCOPED_TRACE(method);
        SessionStore().append_rollout(id, "turn-1", stored, 1);
        // Taken before the turn, as the index of the request it will make; the second pass does
        // not start from zero.
        const size_t request = m_server.requests().size();
        m_server.answer({text_event("continued")});
        testing::HeadlessProcess server;
        const Json loaded = server.call({{"id", 1}, {"method", method}, {"params", {{"session_id", id}}}});
        ASSERT_TRUE(loaded.contains("result")) << to_compact(loaded);
        ASSERT_TRUE(run(server, {{"prompt", "follow-up"}}, 2).contains("result"));

        const Json sent = m_server.sent_messages(request);
        ASSERT_TRUE(sent.is_array());
        // The 20 kept messages with the system prompt before them and the new prompt after them:
        // 22.
        ASSERT_EQ(sent.size(), kept.size() + 2) << to_compact(sent);
        EXPECT_EQ(sent.front()["role"], "system");
        EXPECT_FALSE(mentions(sent, "old system"));
        // Leaves out the first and the last sent message and compares the rest in content and
        // order.
        EXPECT_EQ(std::vector<Json>(sent.begin() + 1, sent.end() - 1), kept);
        EXPECT_EQ(sent.back(), (Json{{"content", "follow-up"}, {"role", "user"}}));
    }
}

// The model asks for a tool at each step, so only the limit ends a turn. A max_steps of 0 gives 1
// step and 99 gives 12, as thread_run_limits has it; the text "2" is not a number and gives the
// default of 12.
TEST_F(HeadlessTurn, StepLimitComesFromMaxSteps) {
    struct Case {
        const char* desc;
        Json max_steps;
        size_t steps;
    } cases[] = {
        {"zero runs one step", 0, 1},
        {"in range", 3, 3},
        {"above the range", 99, 12},
        {"a text holding a digit", "2", 12},
    };
    testing::HeadlessProcess server;
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const size_t before = m_server.requests().size();
        // A model that asks for a tool call every step never finishes by itself.
        m_server.answer({call_event("call-1", "no_such_tool", "{}")}, c.steps);
        // The tool call was queued c.steps times above, one for each step the turn is expected to
        // take.
        const Json result = run(server, {{"prompt", "loop forever"}, {"max_steps", c.max_steps}}, ++id)["result"];
        EXPECT_EQ(result["steps"], c.steps);
        EXPECT_EQ(result["ok"], false);
        // One model request for each step; the difference leaves out the requests of earlier
        // cases.
        EXPECT_EQ(m_server.requests().size() - before, c.steps);
    }
    // A turn that stopped too early would have left some of its queued answers behind.
    EXPECT_TRUE(m_server.unused().empty());
}

// A turn whose tool failed leaves an unfinished task: "继续" takes it up,
// with the resume block in the system prompt. After plain chat "继续"
// begins a task of its own.
TEST_F(HeadlessTurn, ContinueResumesOnlyAnUnfinishedTask) {
    // Reads the file again at each call, since a later turn replaces what it holds.
    const auto latest_task = [&] { return must(parse_json(m_home.read(".kelo/tasks/latest.json").value_or(""))); };
    // The system prompt is the first message of a request; the index counts from zero over the
    // whole test.
    const auto system_prompt = [&](size_t request) {
        return m_server.sent_messages(request).front()["content"].get<std::string>();
    };
    testing::HeadlessProcess server;
    // A planning tool that needs no confirmation, refusing its arguments.
    m_server.answer({call_event("call-1", "code_workspace_scan", "{}")});
    // Ends the first turn, which takes two model requests: the tool call and this text. A closing
    // text does not make the task count as finished.
    m_server.answer({text_event("工具不可用,未完成")});
    ASSERT_TRUE(run(server, {{"prompt", "整理项目"}}, 1).contains("result"));
    const Json failed = latest_task();
    // Fatal, because the rest makes sense only if the first turn really left an unfinished task.
    ASSERT_EQ(failed["status"], "failed") << to_compact(failed);
    EXPECT_EQ(system_prompt(0).find("# 可恢复任务状态"), std::string::npos);

    const size_t resumed_request = m_server.requests().size();
    m_server.answer({text_event("继续处理")});
    ASSERT_TRUE(run(server, {{"prompt", "继续"}}, 2).contains("result"));
    const Json resumed = latest_task();
    EXPECT_EQ(resumed["task_id"], failed["task_id"]);
    // Counts the turns spent on the task: the first prompt and the one that took it up again.
    EXPECT_EQ(resumed["turn_count"], 2);
    const std::string resumed_prompt = system_prompt(resumed_request);
    // The block has to open a paragraph of its own after the other prompt text, hence the two line
    // feeds.
    EXPECT_NE(resumed_prompt.find("\n\n# 可恢复任务状态\n"), std::string::npos) << resumed_prompt;
    EXPECT_NE(resumed_prompt.find("task_id:" + failed["task_id"].get<std::string>()), std::string::npos);
    EXPECT_TRUE(m_server.unused().empty());
}

// Uses the same word that resumes a failed task, but after a plain chat answer there is nothing to
// take up. The second turn therefore has another task id, a turn count of 1 and no resume block.
TEST_F(HeadlessTurn, ContinueAfterChatStartsANewTask) {
    const auto latest_task = [&] { return must(parse_json(m_home.read(".kelo/tasks/latest.json").value_or(""))); };
    testing::HeadlessProcess server;
    m_server.answer({text_event("你好呀")});
    ASSERT_TRUE(run(server, {{"prompt", "你好"}}, 1).contains("result"));
    const Json chat = latest_task();
    m_server.answer({text_event("要继续什么?")});
    ASSERT_TRUE(run(server, {{"prompt", "继续"}}, 2).contains("result"));
    const Json next = latest_task();
    EXPECT_NE(next["task_id"], chat["task_id"]);
    EXPECT_EQ(next["turn_count"], 1);
    // Request 1 belongs to the second turn, since the chat turn made a single request.
    EXPECT_EQ(m_server.sent_messages(1).front()["content"].get<std::string>().find("# 可恢复任务状态"),
              std::string::npos);
}

// A tool call that needs consent ends the turn after one step with a confirm response. The file,
// the rollout and the turn line must all be absent afterwards, and the prompt is dropped from the
// conversation as well.
TEST_F(HeadlessTurn, ConfirmationStopStoresNothing) {
    const std::string target = m_home.path() + "/never-written.txt";
    // Turned into text for the call below, because tool arguments are sent as a string.
    const Json arguments = {{"path", target}, {"content", "x"}};
    m_server.answer({call_event("call-w", "write_file", to_compact(arguments))});
    testing::HeadlessProcess server;
    const Json result = run(server, {{"prompt", "write the file"}})["result"];
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["response"]["kind"], "confirm");
    // The turn stopped before a final answer, so these two members are left out, not sent empty.
    EXPECT_FALSE(result.contains("reply"));
    EXPECT_FALSE(result.contains("runtime"));
    EXPECT_EQ(result["schema"], "kelo.headless.thread_result.v1");
    EXPECT_EQ(result["steps"], 1);
    EXPECT_TRUE(std::string(result["turn_id"]).starts_with("turn-"));
    const std::string session_id = result["session_id"];
    // The read takes a path relative to the home. Cutting the home's length plus one for the slash
    // leaves "never-written.txt".
    EXPECT_FALSE(m_home.read(target.substr(m_home.path().size() + 1)));
    EXPECT_TRUE(rollout(session_id).empty());
    EXPECT_TRUE(turn_lines().empty());

    // The next turn starts from the conversation before the stopped one.
    m_server.answer({text_event("fine")});
    // The session goes on under the same id, although the stopped turn stored nothing in it.
    EXPECT_EQ(run(server, {{"prompt", "next"}}, 2)["result"]["session_id"], session_id);
    EXPECT_FALSE(mentions(m_server.sent_messages(1), "write the file"));
}

// agent_launch starts any program on PATH, detached: only OpenClaw's own
// recipe goes without the card.
TEST_F(HeadlessTurn, LaunchingAProgramWaitsForConsent) {
    // Set up before the server starts, so the program is there to be launched and only the missing
    // consent holds it back.
    testing::FakePath fakes;
    fakes.add_recorder("kelo-demo-agent", "sleep 60");
    m_server.answer({call_event("call-l", "agent_launch", R"({"name":"kelo-demo-agent"})")});
    testing::HeadlessProcess server;
    const Json result = run(server, {{"prompt", "启动 kelo-demo-agent"}})["result"];
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["response"]["kind"], "confirm");
    EXPECT_EQ(result["response"]["summary"], "启动程序「kelo-demo-agent」");
    // The card names the tool that waits, so the client can tell what it is asked to allow.
    EXPECT_EQ(result["response"]["actions"][0]["tool"], "agent_launch");
    // The recorder notes the calls it gets, so an empty list shows that the program was not
    // started.
    EXPECT_TRUE(fakes.calls("kelo-demo-agent").empty());
    // The launch must not have got as far as opening its log either.
    EXPECT_FALSE(m_home.read(".kelo/open-programs/agent-kelo-demo-agent.log"));
}

TEST_F(HeadlessTurn, TheOpenClawPreflightLaunchesWithoutACard) {
    m_server.answer({text_event("OpenClaw 还没有安装")});
    // The extra variable goes into the environment of this one server.
    testing::HeadlessProcess server(testing::k_headless_arguments, {{"KELO_TEST_DISABLE_AGENT_REAL_LAUNCH", "1"}});
    // One step: whatever the stop gates make of the answer, no card came.
    const Json result = run(server, {{"prompt", "打开 OpenClaw"}, {"max_steps", 1}})["result"];
    ASSERT_TRUE(result.is_object());
    EXPECT_NE(result["response"]["kind"], "confirm") << to_compact(result);
    // The preflight's call and its answer reached the model.
    const Json sent = m_server.sent_messages(0);
    // Found in the first request already, so the launch was tried before the model was asked. The
    // backslashes belong to the searched text: the arguments are JSON text inside a JSON message.
    EXPECT_TRUE(mentions(sent, R"(\"name\":\"openclaw\")")) << to_compact(sent);
    EXPECT_TRUE(mentions(sent, "open_program_failed:openclaw_missing")) << to_compact(sent);
}

// A command run without a card runs confined, and the tool line says so.
TEST_F(HeadlessTurn, ToolLinesSayHowACommandRan) {
    const std::string project = m_home.path() + "/project";
    ASSERT_TRUE(std::filesystem::create_directory(project));
    // The model asks for the command first and closes the turn in its second answer, after it has
    // seen the output.
    m_server.answer({call_event("call-s", "run_shell", R"({"command":"pwd"})")});
    m_server.answer({text_event("done")});
    // Makes the new directory the workspace, so its path is what pwd should print.
    testing::HeadlessProcess server(testing::k_headless_arguments, {{"KELO_WORKSPACE", project}});
    ASSERT_EQ(run(server, {{"prompt", "where am I"}})["result"]["reply"], "done");
    const std::vector<Json> lines = testing::lines_of(m_home.data_dir() + "/trace.jsonl", "kelo.trace.tool.v1");
    // One command gives one tool line, which the checks below read at index 0.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["tool"], "run_shell");
    EXPECT_EQ(lines[0]["policy_decision"], "allow");
    // Depends on the machine the test runs on, so either outcome is accepted, each with its own
    // pair of sandbox values.
    if (confinement_status().available) {
        EXPECT_EQ(lines[0]["sandboxed"], true);
        EXPECT_EQ(lines[0]["sandbox_mode"], "workspace-write");
        // It ran, in the workspace.
        EXPECT_TRUE(mentions(m_server.sent_messages(1), project)) << to_compact(m_server.sent_messages(1));
    } else {
        // It waited for the user instead: once allowed, it runs in full access.
        EXPECT_EQ(lines[0]["sandboxed"], false);
        EXPECT_EQ(lines[0]["sandbox_mode"], "full-access");
    }
}

// A tool that changes files need not say so in its name: its listing may.
TEST_F(HeadlessTurn, AnMcpToolListedAsDestructiveWaitsForConsent) {
    // The fake MCP server writes the messages it receives to this file, whose path it gets through
    // its own environment entry.
    const std::string received = m_home.path() + "/received.jsonl";
    testing::write_mcp_config(
        Json::array({testing::fake_mcp_entry("Fake", "hinted", "trusted", {{"FAKE_MCP_RECEIVED", received}})}));
    // The name joins a prefix, the server's name in lower case and the tool's own name with double
    // underscores.
    m_server.answer({call_event("call-m", "mcp__fake__edit_file", R"({"path":"notes.txt"})")});
    testing::HeadlessProcess server;
    // Waits up to 90 s instead of the usual 20: the MCP server has to be up and its tools listed
    // before the card can come.
    const Json result = run(server, {{"prompt", "改一下 notes.txt"}}, 1, 90s)["result"];
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["response"]["kind"], "confirm");
    EXPECT_EQ(result["response"]["summary"], "调用外部 MCP 工具 Fake / edit_file");
    // Other messages are expected, since the tools had to be listed; only a call would mean that
    // the tool ran without consent.
    for (const Json& message : testing::lines_of(received)) EXPECT_NE(message["method"], "tools/call");
}

// The provider refuses the first turn with status 401. That must come back as an error, not as a
// result with ok set to false, and the next turn must neither send nor store anything of it.
TEST_F(HeadlessTurn, LoopFailureIsAnErrorAndStoresNothing) {
    m_server.enqueue("POST", k_chat_path, testing::FakeResponse{.status = 401, .body = R"({"error":"bad key"})"});
    testing::HeadlessProcess server;
    const Json response = run(server, {{"prompt", "doomed prompt"}});
    ASSERT_TRUE(response.contains("error")) << to_compact(response);
    EXPECT_EQ(response["error"]["code"], -32000);
    EXPECT_FALSE(std::string(response["error"]["message"]).empty());
    EXPECT_TRUE(turn_lines().empty());

    m_server.answer({text_event("ok")});
    const Json result = run(server, {{"prompt", "next"}}, 2)["result"];
    EXPECT_FALSE(mentions(m_server.sent_messages(1), "doomed prompt"));
    // The system, user and assistant lines of the second turn; leftovers of the failed one would
    // make it more.
    EXPECT_EQ(rollout(result["session_id"]).size(), 3u);
}

// The deadline is real: a provider that stops answering is abandoned when
// it passes, the server answers at once and serves the next request, and
// the abandoned turn leaves no records behind.
TEST_F(HeadlessTurn, DeadlineAbandonsAWaitingTurnAndServingGoesOn) {
    struct Case {
        const char* desc;
        testing::FakeResponse response;
    } cases[] = {
        {"no response head", testing::FakeResponse{.hang = true}},
        {"stream falls silent",
         testing::FakeResponse{.content_type = "text/event-stream",
                               .chunks = testing::sse_chunks({text_event("partial")}),
                               .silent_after_chunks = true}},
    };
    // Not const, because the response is changed and then moved into the provider.
    for (Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // sse_chunks ends with [DONE]; a silent stream must not get it.
        if (!c.response.chunks.empty()) c.response.chunks.pop_back();
        // The index of the stalled request; the one made by the turn after it is one higher.
        const size_t before = m_server.requests().size();
        m_server.enqueue("POST", k_chat_path, std::move(c.response));
        testing::HeadlessProcess server;
        wait_until_serving(server);
        const Clock::time_point started = Clock::now();
        // 10 is below the lower bound and is raised to 1000, the shortest deadline a client can
        // get, as the message below shows.
        const Json response = run(server, {{"prompt", "stalled prompt"}, {"timeout_ms", 10}});
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        EXPECT_EQ(response["error"],
                  (Json{{"code", -32010}, {"message", "thread.run timed out after 1000ms"}}));
        // An earlier answer would mean that the 10 ms had been used as they were.
        EXPECT_GE(elapsed, 1000ms);
        // Without the deadline only the provider's 60 s limits would end it.
        EXPECT_LT(elapsed, 30s);

        // A server held by the abandoned turn would answer at those 60 s.
        const Clock::time_point asked = Clock::now();
        // This request needs no model, so only the abandoned turn could hold up its answer.
        EXPECT_EQ(server.call({{"id", 2}, {"method", "initialize"}})["result"]["server"], "kelo-app");
        EXPECT_LT(Clock::now() - asked, 30s);

        m_server.answer({text_event("after")});
        const Json result = run(server, {{"prompt", "next"}}, 3)["result"];
        EXPECT_EQ(result["reply"], "after");
        EXPECT_FALSE(mentions(m_server.sent_messages(before + 1), "stalled prompt"));

        // The abandoned turn was stopped, so the end of input is not held up
        // for the 5 s the server grants a turn still running.
        const Clock::time_point closing = Clock::now();
        const std::optional<ExitStatus> status = server.finish();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success());
        EXPECT_LT(Clock::now() - closing, 5000ms);
        const std::vector<Json> lines = rollout(result["session_id"]);
        // The lines of the later turn alone; a stored prompt of the abandoned one would add to
        // them.
        ASSERT_EQ(lines.size(), 3u);
        for (const Json& line : lines) EXPECT_FALSE(mentions(line, "stalled prompt")) << to_compact(line);
        // Both passes write to the same trace file, so the second one checks the lines of the
        // first again.
        for (const Json& line : turn_lines()) EXPECT_NE(line["user"], "stalled prompt");
    }
}

// The deadline reaches a sub-agent: at the -32010 answer the parent's turn
// and its child are stopped, the child's slow model call is cut off, and
// nothing of either is written afterwards; the end of input then finds no
// turn thread left.
TEST_F(HeadlessTurn, DeadlineStopsASubAgentWithItsParent) {
    // Answers are handed out in the order they were queued: this one goes to the parent, the slow
    // one below to the child's first request.
    m_server.answer({call_event("call-1", "spawn_agent", R"({"task":"慢慢数文件"})")});
    testing::FakeResponse slow = testing::sse_response({text_event("子任务做完了")});
    // Well past the parent's deadline of 1 s, so the child is still waiting for its model when the
    // parent is abandoned.
    slow.head_delay = 5000ms;
    m_server.enqueue("POST", k_chat_path, slow);

    testing::HeadlessProcess server;
    wait_until_serving(server);
    const Clock::time_point started = Clock::now();
    const Json response = run(server, {{"prompt", "派个子 agent 数文件"}, {"timeout_ms", 1000}});
    EXPECT_EQ(response["error"], (Json{{"code", -32010}, {"message", "thread.run timed out after 1000ms"}}));
    // A parent waiting for its child would answer after the child's model.
    EXPECT_LT(Clock::now() - started, slow.head_delay);
    // The parent's request and the child's. With only one there would be no child to stop, and the
    // checks below would prove nothing.
    ASSERT_EQ(m_server.requests().size(), 2u) << "the child never asked its model";
    // Taken right after the timeout answer, as the state that must not change from then on.
    const std::optional<std::string> index_at_answer = m_home.read(".kelo/sessions/index.json");
    ASSERT_TRUE(index_at_answer.has_value());

    // Past the moment the child's model answers, with the server still up.
    std::this_thread::sleep_until(started + slow.head_delay + 700ms);
    // By now 5.7 s have passed since the start, so a child still alive would have had its answer
    // and the time to write its records.
    EXPECT_EQ(m_home.read(".kelo/sessions/index.json"), index_at_answer);
    // The child's session has its index entry from its start, and neither
    // session has a rollout.
    const Json sessions = must(parse_json(*index_at_answer))["sessions"];
    // The one entry is the child's; the parent's abandoned turn has left none.
    EXPECT_EQ(sessions.size(), 1u);
    for (const Json& entry : sessions)
        EXPECT_FALSE(m_home.read(".kelo/sessions/" + entry["id"].get<std::string>() + ".jsonl"));
    // Not even the parent's call of spawn_agent may have left its tool line.
    EXPECT_FALSE(m_home.read(".kelo/trace.jsonl")) << "a tool or turn line was written";
    // A turn that runs to its end writes the latest task there; here the directory itself must be
    // missing.
    EXPECT_FALSE(path_exists(m_home.data_dir() + "/tasks"));

    // Nothing holds the exit: it comes within the 5 s grace a running turn gets.
    const Clock::time_point closing = Clock::now();
    const std::optional<ExitStatus> status = server.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_LT(Clock::now() - closing, 5000ms);
}

} // namespace
} // namespace kelo
