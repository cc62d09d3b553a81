// Checks of sub-agents: argument refusals, child turns driven by the mock
// script or a local provider, their sessions and records in a real
// temporary HOME, and the parent's wait.
#include "runtime/agent_spawn.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/ask.h"
#include "common/files.h"
#include "common/text.h"
#include "runtime/session.h"
#include "support/fake_provider.h"
#include "support/json_lines.h"
#include "support/pattern_fill.h"
#include "support/mcp_servers.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"
#include "tools/dispatch.h"
#include "tools/tool_catalogue.h"

namespace kelo {
namespace {

using testing::fill;
using testing::k_chat_path;
using testing::lines_of;

// The expected texts are spelled out here, so a change of wording in the program fails these tests
// until both sides agree.
const std::string k_no_provider = "还没启用可用 API 接入";
// The slot takes the bare file name, not the path: a write to 报告.txt in HOME reads 写入文件「报告.txt」.
const std::string k_write_summary = "写入文件「{}」";
// Two slots, filled in order by child_prompt(): the role, then the parent's session id.
const std::string k_child_intro = "你是 Kelo 的后台子 agent,角色:{},parent_session_id:{}。";
const std::string k_child_rule_tools = "你必须自主决定是否调用工具,看见工具结果后再收尾。只完成用户给你的子任务,不要闲聊。";
const std::string k_child_rule_limits = "你没有用户交互权限:如果某个动作需要确认、会写入/删除/移动/安装/提权/联网副作用,不要试图绕过,直接说明受限并停止。";
const std::string k_child_rule_spawn = "你不能再 spawn 子 agent。最终用一句话给结构化结果。";
const std::string k_confirm_stop = "子 agent 遇到需要用户确认的受限动作,已停止执行:";

// Compared as whole strings, so key order and the lack of spaces count as well as the values.
const std::string k_task_required = R"({"error":"task is required","ok":false,"schema":"kelo.spawn_agent.result.v1"})";
// Carries no child id, even though a child was started. A test that needs that child has to look
// it up with children_of().
const std::string k_timed_out = R"({"error":"child agent timed out","ok":false,"schema":"kelo.spawn_agent.result.v1"})";

// The refusal expected for a spawn at `depth`. The number is the effective depth, which can be
// above the maximum of 1: depth_refusal(7) holds "depth":7 next to "max_depth":1.
std::string depth_refusal(uint64_t depth) {
    return R"({"depth":)" + std::to_string(depth) +
           R"(,"error":"spawn depth limit reached","max_depth":1,"ok":false,"schema":"kelo.spawn_agent.result.v1"})";
}

// The system message a child must get: four lines joined by single newlines, with none at the end.
// An empty role leaves its slot empty.
std::string child_prompt(const std::string& role, const std::string& parent) {
    return fill(k_child_intro, {role, parent}) + "\n" + k_child_rule_tools + "\n" + k_child_rule_limits + "\n" +
           k_child_rule_spawn;
}

// The session index entries whose parent is `parent`.
std::vector<Json> children_of(const std::string& parent) {
    std::vector<Json> out;
    // Reads the index again on every call, so counts taken before and after a spawn can be
    // compared. Entries keep the index's order, and callers rely on the newest child being last.
    const Json index = SessionStore().read_index();
    for (const Json& entry : index["sessions"])
        if (text_or(entry, "parent_session_id") == parent) out.push_back(entry);
    return out;
}

// Builds the value for KELO_AGENT_MOCK_SCRIPT: a list of model answers in the order they are to be
// given, each made by call_step() or text_step().
Json script_of(const std::vector<Json>& steps) {
    Json script = Json::array();
    for (const Json& step : steps) script.push_back(step);
    return script;
}
// A model answer that asks for one tool call and has no text, so the turn goes on to another step
// unless something stops it.
Json call_step(const std::string& name, const Json& arguments) {
    return Json{{"tool_calls", Json::array({Json{{"arguments", arguments}, {"name", name}}})}};
}
Json text_step(const std::string& text) { return Json{{"content", text}}; }

// The record as a JSON value, after checking that the text is the compact,
// key-ordered form.
Json parsed_record(const std::string& text) {
    Json record = must(parse_json(text));
    EXPECT_EQ(to_compact(record), text);
    return record;
}


// Gives each test a temporary HOME, a session store with the parent's session, a local provider
// and an owner for the children's threads. The order of the members matters: the home is built
// first and destroyed last, and the session is built on the store declared before it.
class SpawnAgent : public ::testing::Test {
protected:
    SpawnAgent() { install_builtin_tools(); }
    // No child outlives its test's HOME.
    ~SpawnAgent() override {
        // Cancelling first keeps the wait short for a child still stuck in a model or tool call.
        // This body runs before any member is destroyed, so a child that is still running keeps
        // its store and HOME until it ends or the 20 s run out.
        m_workers.cancel_all();
        EXPECT_TRUE(m_workers.wait_idle(std::chrono::seconds(20)));
    }

    // What the window's turn hands its tools: its session, depth 0, the
    // owner of the children's threads.
    ToolCallContext parent_context() {
        // The context points at members of the fixture, so it must not be used after the test. No
        // cancel token is set; the tests of cancellation add their own.
        return ToolCallContext{.session_id = m_session.id(), .sessions = &m_store, .workers = &m_workers};
    }

    // Reads the file afresh on each call, so a test can poll it while a child is still running.
    std::vector<Json> trace_lines(const std::string& schema) const {
        return lines_of(m_home.data_dir() + "/trace.jsonl", schema);
    }

    testing::TempHome m_home;
    SessionStore m_store;
    // The window conversation's session.
    CurrentSession m_session{m_store};
    testing::FakeProvider m_server{"sk-spawn-test-key"};
    // Removes any script inherited from the environment, so by default a child's model calls go to
    // m_server. A test that wants scripted answers sets its own value for a scope.
    testing::ScopedEnv m_no_mock{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
    WorkerOwner m_workers;
};

TEST_F(SpawnAgent, ArgumentsAreCheckedBeforeAnyChildStarts) {
    struct Case {
        const char* desc;
        Json args;
        std::string expected;
    };
    // U+3000 in the second row is the ideographic space, so the check for blanks must cover more
    // than ASCII. Depth 1 is already refused: only a turn at depth 0 may start a child.
    const Case cases[] = {
        {"no task", Json::object(), k_task_required},
        {"a task of blanks", {{"task", " \t\u3000 "}}, k_task_required},
        {"a task that is a number", {{"task", 42}}, k_task_required},
        {"arguments that are no object", Json::array({"看看目录"}), k_task_required},
        {"the task is tested before the depth", {{"depth", 2}, {"task", ""}}, k_task_required},
        {"depth 1", {{"depth", 1}, {"task", "看看目录"}}, depth_refusal(1)},
        {"a larger depth", {{"depth", 7}, {"task", "看看目录"}}, depth_refusal(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(spawn_agent(c.args, parent_context()), c.expected);
    }
    // The dispatch entry routes the tool here.
    EXPECT_EQ(dispatch_tool("spawn_agent", Json::object(), parent_context()), k_task_required);
    EXPECT_TRUE(m_server.requests().empty());
    // The window's session has an id but no index entry at this point, so an empty list means that
    // no child session was made either.
    EXPECT_TRUE(m_store.read_index()["sessions"].empty());
}

TEST_F(SpawnAgent, AChildRunsInItsOwnSessionAndReportsBack) {
    const std::string parent = m_session.id();
    struct Case {
        const char* desc;
        Json args;
        std::string role;
    };
    // A missing role or one that is no text becomes "worker", while an empty text is kept as
    // given. The last three depths all count as 0 and let the spawn go ahead; "2" is not read as a
    // number, or it would be refused.
    const Case cases[] = {
        {"no role and no depth", {{"task", "  数一下文件  "}}, "worker"},
        {"a role, trimmed", {{"role", "  审查员 "}, {"task", "数一下文件"}}, "审查员"},
        {"an empty role stays empty", {{"role", ""}, {"task", "数一下文件"}}, ""},
        {"a role that is no text", {{"role", 3}, {"task", "数一下文件"}}, "worker"},
        {"a negative depth counts as 0", {{"depth", -1}, {"task", "数一下文件"}}, "worker"},
        {"a fractional depth counts as 0", {{"depth", 0.5}, {"task", "数一下文件"}}, "worker"},
        {"a depth that is no number counts as 0", {{"depth", "2"}, {"task", "数一下文件"}}, "worker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The case's description is part of the answer, so a reply left over from an earlier case
        // cannot pass for this one.
        const std::string answer = std::string("共 3 个文件:") + c.desc;
        testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT", to_compact(script_of({text_step(answer)})));
        // The cases share one HOME and one parent, so children add up and each case must add
        // exactly one.
        const size_t children_before = children_of(parent).size();

        const Json record = parsed_record(dispatch_tool("spawn_agent", c.args, parent_context()));
        EXPECT_EQ(record["schema"], "kelo.spawn_agent.result.v1");
        EXPECT_EQ(record["ok"], true);
        // One step, because the first model answer is plain text and asks for no tool.
        EXPECT_EQ(record["steps"], 1);
        EXPECT_EQ(record["reply"], answer);
        EXPECT_EQ(record["role"], c.role);
        EXPECT_EQ(record["parent_session_id"], parent);
        const std::string child = record["child_session_id"].get<std::string>();
        const std::string turn = record["turn_id"].get<std::string>();
        EXPECT_TRUE(turn.starts_with("turn-"));
        EXPECT_NE(child, parent);
        EXPECT_EQ(m_session.id(), parent);
        ASSERT_EQ(children_of(parent).size(), children_before + 1);
        EXPECT_EQ(children_of(parent).back()["id"], child);

        // One line each for the system prompt, the task and the answer. The task is the trimmed
        // text, also in the first case, where it was given with blanks around it.
        const std::vector<Json> rollout = lines_of(rollout_path(child));
        ASSERT_EQ(rollout.size(), 3u);
        EXPECT_EQ(rollout[0]["message"], (Json{{"content", child_prompt(c.role, parent)}, {"role", "system"}}));
        EXPECT_EQ(rollout[1]["message"], (Json{{"content", "数一下文件"}, {"role", "user"}}));
        EXPECT_EQ(rollout[2]["message"], (Json{{"content", answer}, {"role", "assistant"}}));
        for (const Json& line : rollout) EXPECT_EQ(line["turn_id"], turn);
        // The trace file is shared by all cases, so the last turn line is the one this child
        // wrote. It is already there when the record is returned.
        const Json turn_line = trace_lines("kelo.trace.turn.v1").back();
        EXPECT_EQ(turn_line["session_id"], child);
        EXPECT_EQ(turn_line["turn_id"], turn);
        EXPECT_EQ(turn_line["user"], "数一下文件");
    }
    // A child's task never becomes the user's latest task.
    EXPECT_FALSE(m_home.read(".kelo/tasks/latest.json").has_value());
    // The scripted answers took the place of the provider for every child above.
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(SpawnAgent, AChildStopsWhereConsentWouldBeNeeded) {
    const std::string target = m_home.path() + "/报告.txt";
    // The second answer must never be used: the child has to stop at the write call, which shows
    // in a step count of 1 and a reply other than 写好了.
    testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT",
                            to_compact(script_of({call_step("write_file", {{"content", "x"}, {"path", target}}),
                                                  text_step("写好了")})));
    const Json record = parsed_record(spawn_agent({{"task", "写个报告"}}, parent_context()));
    EXPECT_EQ(record["ok"], false);
    EXPECT_EQ(record["steps"], 1);
    std::string summary = k_write_summary;
    // Replaces the two characters of the slot with the file name.
    summary.replace(summary.find("{}"), 2, "报告.txt");
    EXPECT_EQ(record["reply"], k_confirm_stop + summary);
    // The call never reached the tools.
    EXPECT_TRUE(trace_lines("kelo.trace.tool.v1").empty());
    EXPECT_FALSE(path_exists(target));
}

// The self-audit tools' results name "policy_review" as catalogue data;
// a child that asks for them is not stopped as if a command was refused.
TEST_F(SpawnAgent, AChildThatReadsTheSelfAuditFinishes) {
    for (const char* tool : {"gold_status", "reliability_status"}) {
        SCOPED_TRACE(tool);
        // Checks the premise first: if the tool's result no longer held "policy_review", the rest
        // would pass without testing anything.
        ASSERT_NE(dispatch_tool(tool, Json::object(), parent_context()).find("policy_review"), std::string::npos);
        testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT",
                                to_compact(script_of({call_step(tool, Json::object()), text_step("自检完成")})));
        const Json record = parsed_record(spawn_agent({{"task", "看看自检结果"}}, parent_context()));
        EXPECT_EQ(record["ok"], true);
        // One step for the tool call and one for the closing text, so the child went on after
        // reading the result.
        EXPECT_EQ(record["steps"], 2);
        EXPECT_EQ(record["reply"], "自检完成");
    }
}

TEST_F(SpawnAgent, AChildCannotStartAnotherWhateverDepthItGives) {
    const std::string parent = m_session.id();
    struct Case {
        const char* desc;
        Json args;
        std::string result;
    };
    // The child itself runs at depth 1, and the depth reported is the larger of that and the one
    // in the arguments: 0, none and -5 all give 1, while 4 gives 4. Giving a small depth therefore
    // gains the child nothing.
    const Case cases[] = {
        {"depth 0", {{"depth", 0}, {"task", "孙任务"}}, depth_refusal(1)},
        {"no depth", {{"task", "孙任务"}}, depth_refusal(1)},
        {"a negative depth", {{"depth", -5}, {"task", "孙任务"}}, depth_refusal(1)},
        {"a larger depth is reported as given", {{"depth", 4}, {"task", "孙任务"}}, depth_refusal(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT",
                                to_compact(script_of({call_step("spawn_agent", c.args), text_step(c.desc)})));
        const Json record = parsed_record(spawn_agent({{"task", "分个子任务"}}, parent_context()));
        // The refusal is only a tool result to the child. Its turn goes on to the closing text and
        // counts as a success.
        EXPECT_EQ(record["ok"], true);
        EXPECT_EQ(record["steps"], 2);
        const std::vector<Json> rollout = lines_of(rollout_path(record["child_session_id"].get<std::string>()));
        // The lines are the system prompt, the task, the model's call, the tool's result and the
        // closing text, which puts the refusal at index 3.
        ASSERT_GE(rollout.size(), 5u);
        EXPECT_EQ(rollout[3]["message"]["role"], "tool");
        EXPECT_EQ(rollout.back()["message"], (Json{{"content", c.desc}, {"role", "assistant"}}));
        EXPECT_EQ(rollout[3]["message"]["content"], c.result);
        // No grandchild: every session there is a child of the window's.
        const Json index = m_store.read_index();
        for (const Json& entry : index["sessions"]) EXPECT_EQ(entry["parent_session_id"], parent);
    }
}

TEST_F(SpawnAgent, AChildEndsAtItsStepLimit) {
    // The script's only answer is used for every model call, so the child lists the directory
    // again and again and never reaches a text.
    testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT", to_compact(script_of({call_step("list_dir", {{"path", "/"}})})));
    const Json record = parsed_record(spawn_agent({{"task", "一直看"}}, parent_context()));
    EXPECT_EQ(record["ok"], false);
    EXPECT_EQ(record["steps"], 5);
    // The call of the fifth and last step is still carried out, so there are as many tool lines as
    // steps.
    EXPECT_EQ(trace_lines("kelo.trace.tool.v1").size(), 5u);
}

TEST_F(SpawnAgent, FailedChildrenReportTheirError) {
    const std::string parent = m_session.id();
    testing::FakeResponse refused;
    refused.status = 401;
    refused.body = "{\"error\":\"bad key\"}";
    // No script is set in this test, so the child's model call reaches this server and gets the
    // 401.
    m_server.enqueue("POST", k_chat_path, refused);
    const Json model_failed = parsed_record(spawn_agent({{"role", "检查员"}, {"task", "看看"}}, parent_context()));
    EXPECT_EQ(model_failed["ok"], false);
    EXPECT_EQ(model_failed["role"], "检查员");
    EXPECT_EQ(model_failed["parent_session_id"], parent);
    EXPECT_TRUE(contains(model_failed["error"].get<std::string>(), "401")) << model_failed;
    EXPECT_FALSE(model_failed.contains("reply"));

    // From here to the end of the test there is no usable provider, so the second child fails
    // without a model call.
    testing::ProviderEnvironment no_provider;
    const Json unprovided = parsed_record(spawn_agent({{"task", "看看"}}, parent_context()));
    // The whole record is compared, which also shows that a failure has neither "reply" nor
    // "steps". The two ids are new on each run, so they are copied from the record itself.
    EXPECT_EQ(unprovided, (Json{{"child_session_id", unprovided["child_session_id"]},
                                {"error", k_no_provider},
                                {"ok", false},
                                {"parent_session_id", parent},
                                {"role", "worker"},
                                {"schema", "kelo.spawn_agent.result.v1"},
                                {"turn_id", unprovided["turn_id"]}}));
    // Both children keep their index entries; the window's session stays current.
    EXPECT_EQ(children_of(parent).size(), 2u);
    EXPECT_EQ(m_session.id(), parent);
    // A turn that fails at its model call leaves no turn line in the trace, unlike one that ends
    // with an answer.
    EXPECT_TRUE(trace_lines("kelo.trace.turn.v1").empty());
}

TEST_F(SpawnAgent, ASlowChildIsLeftToFinishAlone) {
    const std::string parent = m_session.id();
    testing::FakeResponse slow = testing::sse_response(
        {Json{{"choices", Json::array({Json{{"delta", {{"content", "慢慢做完了"}}}}})}}});
    // Far above the 200 ms the parent waits below, so the timeout comes first even on a loaded
    // machine.
    slow.head_delay = std::chrono::milliseconds(5000);
    m_server.enqueue("POST", k_chat_path, slow);

    const auto started = std::chrono::steady_clock::now();
    // The third argument is the limit of the parent's wait. It does not end the child, which has
    // no cancelled token to hear.
    EXPECT_EQ(spawn_agent({{"task", "慢任务"}}, parent_context(), std::chrono::milliseconds(200)), k_timed_out);
    // Waiting for the child would take until its model answers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, slow.head_delay);
    EXPECT_EQ(m_session.id(), parent);

    // The child still files its turn under its own session when it ends.
    std::vector<Json> children = children_of(parent);
    // The timeout record names no child, but the session was entered in the index when the child
    // started, so it can be found there.
    ASSERT_EQ(children.size(), 1u);
    const std::string child = children[0]["id"].get<std::string>();
    // Polls for at least 10 s (500 waits of 20 ms), twice the model's delay.
    for (int wait = 0; wait < 500 && trace_lines("kelo.trace.turn.v1").empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<Json> turns = trace_lines("kelo.trace.turn.v1");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["session_id"], child);
    EXPECT_EQ(turns[0]["reply"], "慢慢做完了");
    // System prompt, task and answer: the rollout is as complete as that of a child someone waited
    // for.
    EXPECT_EQ(lines_of(rollout_path(child)).size(), 3u);
    EXPECT_EQ(m_session.id(), parent);

    // The child was offered every tool but spawn_agent.
    const Json body = must(parse_json(m_server.requests().at(0).body));
    EXPECT_EQ(body["tools"], child_tool_definitions());
    for (const Json& tool : body["tools"]) EXPECT_NE(tool["function"]["name"], "spawn_agent");
}

TEST_F(SpawnAgent, AWindowTurnWaitsForItsChildAndKeepsItsSession) {
    // This test uses the conversation's own session as the parent, not the fixture's m_session.
    Conv conv(m_store);
    // Parent and child draw on the same script in turn: the parent takes the spawn call, the child
    // answers with 磁盘还剩 10G, and the parent then takes the last text. The order holds only because
    // the parent waits for its child.
    testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT",
                            to_compact(script_of({call_step("spawn_agent", {{"task", "查一下磁盘"}}),
                                                  text_step("磁盘还剩 10G"), text_step("查好了:还剩 10G")})));
    const std::string parent = conv.session().id();

    Result<Json> reply = run_ask(nullptr, "帮我查磁盘", conv);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(*reply, (Json{{"kind", "text"}, {"text", "查好了:还剩 10G"}}));
    EXPECT_EQ(conv.session().id(), parent);

    const std::vector<Json> children = children_of(parent);
    ASSERT_EQ(children.size(), 1u);
    const std::string child = children[0]["id"].get<std::string>();
    // The parent's rollout holds the child's record as the tool's result.
    const std::vector<Json> rollout = lines_of(rollout_path(parent));
    std::optional<Json> record;
    // The parent makes a single tool call, so the one line with the role "tool" holds the child's
    // record.
    for (const Json& line : rollout)
        if (line["message"]["role"] == "tool") record = must(parse_json(line["message"]["content"].get<std::string>()));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["child_session_id"], child);
    EXPECT_EQ((*record)["reply"], "磁盘还剩 10G");
    for (const Json& line : rollout) EXPECT_EQ(line["session_id"], parent);

    const std::vector<Json> turns = trace_lines("kelo.trace.turn.v1");
    // The child's line comes first, since the parent's turn cannot end before the tool call it is
    // waiting on.
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0]["session_id"], child);
    EXPECT_EQ(turns[1]["session_id"], parent);
    // The tool line of the parent's call is filed under the parent.
    const std::vector<Json> tools = trace_lines("kelo.trace.tool.v1");
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["session_id"], parent);
    // The latest task is what the user asked for, not the 查一下磁盘 that the parent passed on to its
    // child.
    EXPECT_EQ(must(parse_json(*m_home.read(".kelo/tasks/latest.json")))["objective"], "帮我查磁盘");
}

TEST_F(SpawnAgent, TheCallingTurnsDepthDecidesNotTheModels) {
    // Here the depth comes from the context, as it does for a tool called within a child's turn.
    // Leaving it out of the arguments still gives 1, and a given 3 is reported as 3.
    ToolCallContext child_turn = parent_context();
    child_turn.depth = 1;
    EXPECT_EQ(spawn_agent({{"task", "孙任务"}}, child_turn), depth_refusal(1));
    EXPECT_EQ(spawn_agent({{"depth", 3}, {"task", "孙任务"}}, child_turn), depth_refusal(3));
    EXPECT_TRUE(m_store.read_index()["sessions"].empty());
}

// A parent whose turn is abandoned stops waiting at once and takes its child
// down with it: the child's model call is cut off and nothing of the child's
// turn is written afterwards.
TEST_F(SpawnAgent, ACancelledParentCancelsItsChild) {
    testing::FakeResponse slow = testing::sse_response(
        {Json{{"choices", Json::array({Json{{"delta", {{"content", "太晚了"}}}}})}}});
    slow.head_delay = std::chrono::milliseconds(5000);
    m_server.enqueue("POST", k_chat_path, slow);

    CancelToken parent_turn;
    ToolCallContext context = parent_context();
    context.cancel = &parent_turn;
    std::thread canceller([&] {
        // Cancels only once the model call has reached the server, so the child is cut off in the
        // middle of its call and not before it began.
        ASSERT_TRUE(m_server.wait_for_requests(1, std::chrono::seconds(10)));
        parent_turn.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    // A cancelled wait returns the same record as one that ran out of time, so the text alone does
    // not tell them apart; the elapsed time checked below does.
    EXPECT_EQ(spawn_agent({{"task", "慢任务"}}, context), k_timed_out);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, slow.head_delay);

    // The child's thread ends before its model would have answered.
    EXPECT_TRUE(m_workers.wait_idle(
        std::chrono::duration_cast<std::chrono::milliseconds>(started + slow.head_delay - std::chrono::steady_clock::now())));
    // Waits until 700 ms after the answer was due, so that anything a surviving child might still
    // write would be on disk before the checks.
    std::this_thread::sleep_until(started + slow.head_delay + std::chrono::milliseconds(700));
    const std::vector<Json> children = children_of(context.session_id);
    ASSERT_EQ(children.size(), 1u);
    // The child has its index entry from the start, but no rollout file, because its turn was cut
    // off before it had an answer.
    EXPECT_FALSE(path_exists(rollout_path(children[0]["id"].get<std::string>())));
    EXPECT_TRUE(trace_lines("kelo.trace.turn.v1").empty());
    EXPECT_FALSE(path_exists(m_home.data_dir() + "/tasks"));
}

// A child waiting on an MCP server that never answers: cancelling the
// parent's turn ends the child's call, which stops the server.
TEST_F(SpawnAgent, ACancelledParentEndsItsChildsMcpCall) {
    // The fake server notes here what it receives, which lets the test see from outside when the
    // call has arrived.
    const std::string received = m_home.path() + "/received.jsonl";
    testing::write_mcp_config(
        Json::array({testing::fake_mcp_entry("Fake", "slow-call", "trusted", {{"FAKE_MCP_RECEIVED", received}})}));
    testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT",
                            to_compact(script_of({call_step("mcp__fake__echo", Json::object()), text_step("不会到这")})));

    CancelToken parent_turn;
    ToolCallContext context = parent_context();
    context.cancel = &parent_turn;
    std::thread canceller([&] {
        // Once the call is with the server (its start may take a while).
        for (int wait = 0; wait < 3000 && !contains(read_file(received).value_or(""), "tools/call"); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Also reached when the wait above runs out, so spawn_agent() is released either way. The
        // check after the join then tells whether the call had really arrived.
        parent_turn.cancel();
    });
    EXPECT_EQ(spawn_agent({{"task", "调一个外部工具"}}, context), k_timed_out);
    canceller.join();
    ASSERT_TRUE(contains(read_file(received).value_or(""), "tools/call"));

    EXPECT_TRUE(m_workers.wait_idle(std::chrono::seconds(5)));
    const std::vector<pid_t> servers = testing::recorded_mcp_pids();
    // Exactly one server process was started for the child's call, and it is the one that must
    // disappear.
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_TRUE(testing::wait_until_gone(servers[0], std::chrono::seconds(5)));
    shutdown_mcp_servers();
}

} // namespace
} // namespace kelo
