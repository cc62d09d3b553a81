// Checks of the `ask` entry: the outside agent run through a real `sh`, and
// the built-in agent's turns against a local provider or the mock script,
// each in a real temporary HOME.
#include "agent/ask.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/confirm.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/child_lines.h"
#include "support/chat_messages.h"
#include "support/fake_path.h"
#include "support/fake_provider.h"
#include "support/hung_program.h"
#include "support/json_lines.h"
#include "support/pattern_fill.h"
#include "support/process_watch.h"
#include "support/provider_environment.h"
#include "support/recording_app_handle.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

using testing::fill;
using testing::k_chat_path;
using testing::lines_of;
using testing::message;
using testing::text_event;

// The tests compare whole replies with these literals, so a changed word or punctuation mark in a
// reply fails a test. They are `std::string` objects so that a test can append to them, as with
// `k_start_failed`.
const std::string k_deliver_tool_result = "已把这个大任务提交给 Kelo 引擎在后台处理。请这样回复用户:正在做了、约几十秒做好会通知;这期间可以继续做别的。不要再调用任何工具。";
const std::string k_deliver_no_engine = "还没法生成文件:Kelo 引擎 runtime 不存在。先在设置里接入并启用一个 API Key。";
const std::string k_deliver_reply = "正在做了,约几十秒做好会通知。";
const std::string k_no_output_reply = "(agent 没有输出,检查下命令对不对)";
const std::string k_start_failed = "启动 agent 失败: ";
const std::string k_no_provider = "还没启用可用 API 接入";
// Here and in the next four, each `{}` is a slot that `fill` replaces in order: `k_move_summary`
// with `a.txt` and `c.txt` gives 把「a.txt」移动/改名为「c.txt」.
const std::string k_write_summary = "写入文件「{}」";
const std::string k_move_summary = "把「{}」移动/改名为「{}」";
const std::string k_trash_one = "把「{}」移到废纸篓";
const std::string k_trash_many = "删除 {} 个文件:{}";
const std::string k_run_command = "运行命令:{}";
const std::string k_enumeration_comma = "、";

// Kelo's own refusal of an action it did not issue or that already ran.
const std::string k_not_pending = "这个确认不是 Kelo 发起的,或已经执行过,请重新发起。";

// One mock-script step asking for the given {name, arguments} calls.
Json calls_step(const std::vector<std::pair<std::string, Json>>& calls) {
    // Calls keep the order they are given in, which the confirm test relies on when it compares
    // actions by index. The result is a single step; callers wrap their steps in an array to make
    // a script.
    Json entries = Json::array();
    for (const auto& [name, arguments] : calls) entries.push_back(Json{{"arguments", arguments}, {"name", name}});
    return Json{{"tool_calls", entries}};
}

// A conversation of `turns` earlier question/answer pairs after a system message.
MessageList earlier_conversation(size_t turns) {
    // Yields 2 * `turns` + 1 messages: 15 turns make 31, 1 turn makes 3. The system text is a
    // recognisable old one, so a test can tell whether a turn replaced it.
    MessageList messages = {message("system", "旧的系统提示")};
    for (size_t turn = 0; turn < turns; ++turn) {
        messages.push_back(message("user", "问题 " + std::to_string(turn)));
        messages.push_back(message("assistant", "回答 " + std::to_string(turn)));
    }
    return messages;
}

// Gives each test its own home directory, page sink, session store and conversation. Members are
// built in the order written and destroyed in reverse, so the home outlasts the rest.
class AskFixture : public ::testing::Test {
protected:
    // May be called repeatedly within one test: `run_ask` follows whatever the file holds at that
    // call, which is how the case loops switch commands.
    void use_external_agent(const std::string& cmd, const std::string& mode = "external") {
        m_home.write(".kelo/agent.json", to_compact(Json{{"cmd", cmd}, {"mode", mode}}));
    }
    std::string home_path(const std::string& name) const { return m_home.path() + "/" + name; }

    testing::TempHome m_home;
    // Holds no script for the length of a test; tests that want one set it with their own
    // `ScopedEnv` in an inner scope.
    testing::ScopedEnv m_no_mock{"KELO_AGENT_MOCK_SCRIPT", std::nullopt};
    std::shared_ptr<testing::RecordingAppHandle> m_app = std::make_shared<testing::RecordingAppHandle>();
    // Must stand before `m_conv`, which is constructed from it and so has to be destroyed first.
    SessionStore m_store;
    Conv m_conv{m_store};
};

using ExternalAgent = AskFixture;

TEST_F(ExternalAgent, ThePromptReachesTheCommandAsOneUnchangedWordAndNeverRuns) {
    // One marker file per way of breaking out of the quoting, so a failure names the construct
    // that got through.
    const std::vector<std::string> markers = {home_path("by-substitution"), home_path("by-backquote"),
                                              home_path("by-single-quote"), home_path("by-double-quote")};
    // `$(...)` and backquotes would run in an unquoted or double-quoted word; the lone `'` and `"`
    // would close a quoted word and start a new command. The tail holds what a shell would alter
    // without running anything: a variable, double spaces, a glob, a backslash and operators. Its
    // `{}` must survive too, so text put in for the placeholder may not be searched for
    // placeholders again.
    const std::string prompt = "it's $(touch " + markers[0] + ") `touch " + markers[1] + "` '; touch " + markers[2] +
                               "; ' \"; touch " + markers[3] + "; \" $HOME  *  \\ {} ;|&";
    struct Case {
        const char* desc;
        std::string cmd;
        std::string expected;
    };
    // `printf` prints its argument verbatim, and repeats its format if the prompt falls apart into
    // several words, so splitting shows up as extra lines. In the last case the shell sees `\'{}`:
    // the quote is a literal character and opens nothing, so the placeholder has to be treated as
    // unquoted.
    const Case cases[] = {
        {"a bare {}", "printf '%s\\n' {}", prompt + "\n"},
        {"{} inside double quotes", "printf '%s\\n' \"{}\"", prompt + "\n"},
        {"{} inside single quotes", "printf '%s\\n' '{}'", prompt + "\n"},
        {"{} inside a longer double-quoted word", "printf '%s\\n' \"<{}>\"", "<" + prompt + ">\n"},
        {"{} twice", "printf '%s|%s\\n' {} '{}'", prompt + "|" + prompt + "\n"},
        {"no {}: the prompt is appended", "printf '%s\\n'", prompt + "\n"},
        {"after an escaped quote", "printf '%s\\n' \\'{}", "'" + prompt + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        use_external_agent(c.cmd);
        // A new sink for each case keeps the chunks of earlier cases out of the comparison below.
        auto app = std::make_shared<testing::RecordingAppHandle>();
        Result<Json> reply = run_ask(app, prompt, m_conv);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        EXPECT_EQ(*reply, (Json{{"kind", "text"}, {"text", c.expected}}));
        // The prompt has no line break, so the output is one line and arrives as a single chunk,
        // newline included.
        EXPECT_EQ(app->payloads("ask-chunk"), (std::vector<Json>{c.expected}));
        for (const std::string& marker : markers) EXPECT_FALSE(path_exists(marker)) << marker;
    }
}

TEST_F(ExternalAgent, OutputLinesAreCleanedCollectedAndStreamed) {
    // Each command ignores the prompt, which is passed where "{}" stands.
    struct Case {
        const char* desc;
        std::string cmd;
        // The expected chunks. Each ends in a newline even where the command's last line has none,
        // and joined together they are the reply's text.
        std::vector<std::string> lines;
    };
    // `: {}` hands the prompt to the shell's no-op; without a placeholder the prompt would be
    // appended to the command instead. The byte `\377` is not valid UTF-8 and becomes U+FFFD,
    // written as three bytes; that literal is split before `b` because `b` would otherwise be read
    // as another hex digit. The 3,000,000 bytes on stderr are far more than a pipe usually holds,
    // so a child whose stderr nobody drained would hang. The capped line is exactly one byte over
    // `k_child_line_bytes`.
    const Case cases[] = {
        {"colour codes are stripped", "printf '\\033[31mred\\033[0m plain\\n\\033[1;32mgreen\\n'; : {}",
         {"red plain\n", "green\n"}},
        {"an escape without a letter drops the rest", "printf 'tail\\033[12;'; : {}", {"tail\n"}},
        {"CRLF endings and a last line without one", "printf 'one\\r\\ntwo'; : {}", {"one\n", "two\n"}},
        {"a line that is not UTF-8 does not end the output", "printf 'a\\377b\\nafter\\n'; : {}",
         {"a\xEF\xBF\xBD" "b\n", "after\n"}},
        {"much on stderr blocks nothing", ": {}; head -c 3000000 /dev/zero | tr '\\0' x >&2; echo done", {"done\n"}},
        {"a failing exit status keeps the output", ": {}; echo partial; exit 3", {"partial\n"}},
        {"blank lines inside are kept", "printf 'a\\n\\n b\\n'; : {}", {"a\n", "\n", " b\n"}},
        {"a line past the cap is skipped unread",
         ": {}; echo before; head -c " + std::to_string(k_child_line_bytes + 1) + " /dev/zero | tr '\\0' x; echo; echo after",
         {"before\n", "after\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        use_external_agent(c.cmd);
        auto app = std::make_shared<testing::RecordingAppHandle>();
        Result<Json> reply = run_ask(app, "ignored", m_conv);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        EXPECT_EQ(*reply, (Json{{"kind", "text"}, {"text", join(c.lines, "")}}));
        std::vector<Json> chunks;
        for (const std::string& line : c.lines) chunks.emplace_back(line);
        EXPECT_EQ(app->payloads("ask-chunk"), chunks);
    }
}

TEST_F(ExternalAgent, NoVisibleOutputGivesTheFixedReply) {
    // Four ways to end up with nothing visible: no output, blank lines, escape codes that vanish
    // in cleaning, and text on stderr alone. Blank lines count as output only beside visible text,
    // as the previous test shows. `true` has no placeholder, so it receives the prompt as an
    // argument and ignores it.
    for (const std::string cmd : {"true", "printf '\\n   \\n'; : {}", "printf '\\033[2J\\033[H\\n'; : {}", "echo oops >&2"}) {
        SCOPED_TRACE(cmd);
        use_external_agent(cmd);
        // A null sink is accepted here: the reply still comes back, with no page to stream to.
        Result<Json> reply = run_ask(nullptr, "问", m_conv);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        EXPECT_EQ(*reply, (Json{{"kind", "text"}, {"text", k_no_output_reply}}));
    }
}

TEST_F(ExternalAgent, LeavesConversationAndRecordsAlone) {
    const MessageList before = earlier_conversation(2);
    m_conv.replace(before);
    use_external_agent("echo hi");
    Result<Json> reply = run_ask(m_app, "你好", m_conv);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(m_conv.messages(), before);
    std::vector<std::string> entries;
    // Walks the whole data directory, so a rollout, trace or task file left anywhere below it
    // would appear as an extra entry. `agent.json` is the one the test wrote itself.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.data_dir()))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, (std::vector<std::string>{"agent.json"}));
}

TEST_F(ExternalAgent, AShellThatCannotStartFailsTheRequest) {
    use_external_agent("echo hi");
    const std::string empty = testing::make_temp_dir("no-sh");
    // With `PATH` naming just an empty directory, `sh` cannot be found. The error is the fixed
    // prefix followed by the system's own text for a missing file.
    testing::ScopedEnv path("PATH", empty);
    Result<Json> reply = run_ask(m_app, "你好", m_conv);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text, k_start_failed + "No such file or directory");
    testing::remove_tree(empty);
}

TEST_F(ExternalAgent, OnlyExactlyExternalWithACommandTakesThatRoad) {
    // With no provider the built-in agent fails with a known error, and that error is the sign
    // that the request took the built-in road instead of the command's.
    testing::ProviderEnvironment no_provider;
    const std::string marker = home_path("ran");
    struct Case {
        const char* desc;
        std::string mode;
        std::string cmd;
    };
    // The mode is compared with its letter case, and a command of spaces and tabs counts as none.
    // The other two commands would create the marker if they were run.
    const Case cases[] = {
        {"another letter case", "External", "touch " + marker},
        {"a blank command", "external", "  \t "},
        {"the default mode", "deepseek", "touch " + marker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        use_external_agent(c.cmd, c.mode);
        Result<Json> reply = run_ask(m_app, "你好", m_conv);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text, k_no_provider);
        EXPECT_FALSE(path_exists(marker));
    }
}

// Writes no `agent.json` of its own, so `run_ask` uses the built-in agent unless a test configures
// otherwise.
class InternalAsk : public AskFixture {
protected:
    // Turn and tool records share one file and are told apart by `schema`. If no turn was recorded
    // the list is empty, which the failure tests check.
    std::vector<Json> trace_lines(const std::string& schema) const {
        return lines_of(m_home.data_dir() + "/trace.jsonl", schema);
    }

    // As a member of the derived class it is built after the temporary home and destroyed before
    // it.
    testing::FakeProvider m_server{"sk-ask-test-key"};
};

TEST_F(InternalAsk, ATextTurnIsRecordedAndStoredTrimmed) {
    // Fifteen pairs make 31 messages, enough for `trim_history` to drop some; a short history
    // would leave trimming untested.
    const MessageList before = earlier_conversation(15);
    m_conv.replace(before);
    m_server.answer({text_event("你"), text_event("好")});
    const std::string session = m_conv.session().id();

    Result<Json> reply = run_ask(m_app, "打个招呼", m_conv);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(*reply, (Json{{"kind", "text"}, {"text", "你好"}}));
    EXPECT_EQ(m_app->payloads("ask-chunk"), (std::vector<Json>{"你", "好"}));

    // The model saw the old history under a fresh system prompt, then the request.
    const Json sent = m_server.sent_messages(0);
    // 31 earlier messages plus the request make 32: the system message is replaced in its place,
    // not added to.
    ASSERT_EQ(sent.size(), before.size() + 1);
    EXPECT_EQ(sent[0]["role"], "system");
    EXPECT_NE(sent[0]["content"], before[0]["content"]);
    EXPECT_EQ(sent.back(), message("user", "打个招呼"));

    // The expected list is rebuilt from what the provider received, because the fresh system
    // prompt is not known to the test beforehand.
    MessageList whole;
    for (const Json& item : sent) whole.push_back(item);
    whole.push_back(message("assistant", "你好"));
    EXPECT_EQ(m_conv.messages(), trim_history(whole));
    // Proves the trimming had something to remove; otherwise the equality above would also hold
    // for an untrimmed list.
    EXPECT_LT(m_conv.messages().size(), whole.size());

    // A new rollout takes the whole list.
    const std::vector<Json> rollout = lines_of(rollout_path(session));
    // The rollout keeps all 33 messages although the conversation holds the trimmed list.
    ASSERT_EQ(rollout.size(), whole.size());
    EXPECT_EQ(rollout.back()["message"], message("assistant", "你好"));
    // Messages 0 to 30 are the system prompt and the history, so index 31 is the new request,
    // where the turn begins.
    EXPECT_TRUE(rollout[before.size()]["turn_boundary"].get<bool>());
    const std::vector<Json> turns = trace_lines("kelo.trace.turn.v1");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["session_id"], session);
    EXPECT_EQ(turns[0]["user"], "打个招呼");
    EXPECT_EQ(turns[0]["reply"], "你好");
    // The same id in both files is what links a trace line to its messages in the rollout.
    EXPECT_EQ(turns[0]["turn_id"], rollout.back()["turn_id"]);
    const std::optional<std::string> latest = m_home.read(".kelo/tasks/latest.json");
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(must(parse_json(*latest))["objective"], "打个招呼");
}

TEST_F(InternalAsk, AFailedModelCallWritesNothing) {
    const MessageList before = earlier_conversation(1);
    m_conv.replace(before);
    testing::FakeResponse refused;
    refused.status = 401;
    refused.body = "{\"error\":\"bad key\"}";
    // The refusal is queued for the chat endpoint, so the turn gets as far as the model call and
    // fails there, after its messages were prepared.
    m_server.enqueue("POST", k_chat_path, refused);

    Result<Json> reply = run_ask(m_app, "你好", m_conv);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(contains(reply.error().text, "401")) << reply.error().text;
    // The request must not stay behind in the conversation either, or a retry would send the
    // question twice.
    EXPECT_EQ(m_conv.messages(), before);
    EXPECT_FALSE(path_exists(rollout_path(m_conv.session().id())));
    EXPECT_TRUE(trace_lines("kelo.trace.turn.v1").empty());
    EXPECT_FALSE(path_exists(m_home.data_dir() + "/tasks"));
}

TEST_F(InternalAsk, WithoutAProviderNothingIsAsked) {
    // Takes the provider settings away for this scope while `m_server` keeps listening, so the
    // empty request list below shows that nothing was sent.
    testing::ProviderEnvironment no_provider;
    Result<Json> reply = run_ask(m_app, "你好", m_conv);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text, k_no_provider);
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(InternalAsk, AConfirmingTurnReturnsItsRequestAndStoresNothing) {
    const MessageList before = earlier_conversation(1);
    struct Case {
        const char* desc;
        std::vector<std::pair<std::string, Json>> calls;
        std::vector<std::string> tools;
        std::string summary;
    };
    // Summaries name files by their last path component. In the first case three calls are asked
    // for but just the write needs consent, so it is the sole action returned. Two trashed files
    // give 删除 2 个文件:a.txt、b.txt, with the count first and the names joined by the enumeration
    // comma.
    const Case cases[] = {
        {"a write among other calls",
         {{"list_dir", {{"path", "/tmp"}}}, {"write_file", {{"content", "x"}, {"path", "/tmp/a.txt"}}},
          {"read_file", {{"path", "/tmp/b.txt"}}}},
         {"write_file"},
         fill(k_write_summary, {"a.txt"})},
        {"one file to the bin", {{"trash_path", {{"path", "/tmp/a.txt"}}}}, {"trash_path"}, fill(k_trash_one, {"a.txt"})},
        {"two files to the bin",
         {{"trash_path", {{"path", "/tmp/a.txt"}}}, {"trash_path", {{"path", "/tmp/b.txt"}}}},
         {"trash_path", "trash_path"},
         fill(k_trash_many, {"2", "a.txt" + k_enumeration_comma + "b.txt"})},
        {"a move", {{"move_file", {{"from", "/tmp/a.txt"}, {"to", "/tmp/sub/c.txt"}}}}, {"move_file"},
         fill(k_move_summary, {"a.txt", "c.txt"})},
        {"a shell command", {{"run_shell", {{"command", "make hi"}}}}, {"run_shell"}, fill(k_run_command, {"make hi"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        m_conv.replace(before);
        // The script holds a single step, the calls themselves, so the turn has to stop at the
        // confirmation and needs no further answer from the model.
        testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT", to_compact(Json::array({calls_step(c.calls)})));
        // Read before the request, as the lower bound for the creation time checked below.
        const uint64_t started = confirm_now_ms();

        Result<Json> reply = run_ask(m_app, c.desc, m_conv);
        ASSERT_TRUE(reply.ok()) << reply.error().text;
        EXPECT_EQ((*reply)["kind"], "confirm");
        EXPECT_EQ((*reply)["summary"], c.summary);
        EXPECT_EQ((*reply)["ttl_seconds"], 180);
        const uint64_t created = (*reply)["created_at_ms"].get<uint64_t>();
        EXPECT_GE(created, started);
        // The expiry is the lifetime in milliseconds after creation: 180 seconds is 180000.
        EXPECT_EQ((*reply)["expires_at_ms"], created + 180000);
        const Json& actions = (*reply)["actions"];
        ASSERT_EQ(actions.size(), c.tools.size());
        for (size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(actions[i]["tool"], c.tools[i]);

        // Until the user agrees the turn has left no trace, so a declined card needs nothing
        // undone.
        EXPECT_EQ(m_conv.messages(), before);
        EXPECT_FALSE(path_exists(rollout_path(m_conv.session().id())));
        // No call of the step ran, so not even a tool line is there.
        EXPECT_FALSE(path_exists(m_home.data_dir() + "/trace.jsonl"));
        EXPECT_FALSE(path_exists(m_home.data_dir() + "/tasks"));
    }
}

TEST_F(InternalAsk, ConfirmedActionsRunOnceAndApproveTheShellPrefix) {
    const MessageList before = earlier_conversation(1);
    m_conv.replace(before);
    // The uneven spaces are deliberate: the approved prefix is expected as `make build web`, with
    // single spaces and without `--prod`.
    testing::ScopedEnv mock("KELO_AGENT_MOCK_SCRIPT",
                            to_compact(Json::array({calls_step({{"run_shell", {{"command", " make  build  web --prod "}}}})})));
    Result<Json> reply = run_ask(m_app, "推上去", m_conv);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    ASSERT_EQ((*reply)["kind"], "confirm");
    // Copied out of the reply because the same actions are sent back several times below.
    const Json actions = (*reply)["actions"];

    // A forged command, however like the real one, runs nothing and approves nothing.
    Json forged = actions;
    // The tool and all other fields stay genuine and just the command differs, so the refusal must
    // come from comparing the arguments.
    forged[0]["args"]["command"] = "make build web --prod --force";
    EXPECT_EQ(exec_confirmed(forged, {}).answer, k_not_pending);
    EXPECT_FALSE(m_home.read(".kelo/exec-approved-prefixes.json").has_value());

    // The expected answer is obtained by running the tool directly with the same arguments, so the
    // command runs twice here and must print the same both times.
    EXPECT_EQ(exec_confirmed(actions, {}).answer, dispatch_tool("run_shell", actions[0]["args"], {}));
    // Compared as raw text, so the file's indentation counts as well. It did not exist after the
    // forged attempt, so the confirmed run created it.
    EXPECT_EQ(m_home.read(".kelo/exec-approved-prefixes.json"), "[\n  \"make build web\"\n]");
    // Sent again, the same actions are refused.
    EXPECT_EQ(exec_confirmed(actions, {}).answer, k_not_pending);
    EXPECT_EQ(m_conv.messages(), before);
}

TEST_F(InternalAsk, ModelWrittenConsentMarkersNeverReachTheTools) {
    // Two steps: a call whose arguments carry the marker beside a real path, then a text that ends
    // the turn.
    testing::ScopedEnv mock(
        "KELO_AGENT_MOCK_SCRIPT",
        to_compact(Json::array({calls_step({{"list_dir", {{"__kelo_confirmed", true}, {"path", "/tmp"}}}}),
                                Json{{"content", "看完了"}}})));
    Result<Json> reply = run_ask(m_app, "看看 /tmp", m_conv);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    const std::vector<Json> tools = trace_lines("kelo.trace.tool.v1");
    ASSERT_EQ(tools.size(), 1u);
    // The digest equals the path alone, so the marker was removed before the call was recorded.
    EXPECT_EQ(tools[0]["args_digest"], (Json{{"path", "/tmp"}}));
    std::vector<Json> hooked;
    for (const Json& line : lines_of(m_home.data_dir() + "/hooks.jsonl"))
        if (line["lifecycle"] == "pre_tool_use" || line["lifecycle"] == "post_tool_use")
            hooked.push_back(line["payload"]["args"]);
    // One line from before the call and one from after it, both without the marker: hooks see the
    // same cleaned arguments as the trace.
    EXPECT_EQ(hooked, (std::vector<Json>(2, Json{{"path", "/tmp"}})));
}

TEST_F(InternalAsk, TheDeliverShortCutRecordsItsThreeMessages) {
    const MessageList before = earlier_conversation(1);
    struct Case {
        const char* desc;
        Json preflight;
        std::string goal;
    };
    // A goal is trimmed at both ends; one that is not a string is taken as empty and does not fail
    // the turn.
    const Case cases[] = {
        {"a goal text", {{"args", {{"goal", "  做一份周报  "}}}, {"tool", "kelo_deliver"}}, "做一份周报"},
        {"a goal that is no text", {{"args", {{"goal", 7}}}, {"tool", "kelo_deliver"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A sink per case, since the background job reports to it later and a report from the
        // first case must not count for the second.
        auto app = std::make_shared<testing::RecordingAppHandle>();
        // The job ends at the restart, before any engine could be touched.
        testing::ScopedEnv no_engine("KELO_ENGINE_DIR", m_home.path() + "/no-engine");
        Result<TurnContext> context = build_turn_messages("帮我做周报", before, m_conv.session());
        ASSERT_TRUE(context.ok()) << context.error().text;
        // Copied before the call, so the count below does not depend on what the call does with
        // the context.
        const MessageList prepared = context->messages;
        const std::string session = context->session_id;

        const Json reply = run_deliver_shortcut(app, "帮我做周报", *context, c.preflight, m_conv);
        EXPECT_EQ(reply, (Json{{"kind", "text"}, {"text", k_deliver_reply}}));

        const MessageList stored = m_conv.messages();
        // The three are the tool call, its result and the reply. The count also holds in the
        // second case, so the turn's list replaces what the first case stored and is not appended
        // to it.
        ASSERT_EQ(stored.size(), prepared.size() + 3);
        const Json& call_message = stored[prepared.size()];
        ASSERT_EQ(call_message["tool_calls"].size(), 1u);
        const Json& call = call_message["tool_calls"][0];
        // The id is generated anew, so it is read from the stored message and then expected again
        // in the tool result, which must answer that very call.
        const std::string id = call["id"].get<std::string>();
        ASSERT_TRUE(id.starts_with("delivery_preflight_"));
        // `delivery_preflight_` is 19 characters long, so the search starts right behind it and
        // finds no character other than a digit.
        EXPECT_EQ(id.find_first_not_of("0123456789", 19), std::string::npos);
        // `arguments` is a string holding compact JSON, not an object: `{"goal":"做一份周报"}` in the
        // first case and `{"goal":""}` in the second.
        EXPECT_EQ(call_message, (Json{{"content", ""},
                                      {"role", "assistant"},
                                      {"tool_calls", Json::array({Json{{"function",
                                                                        {{"arguments", to_compact(Json{{"goal", c.goal}})},
                                                                         {"name", "kelo_deliver"}}},
                                                                       {"id", id},
                                                                       {"type", "function"}}})}}));
        EXPECT_EQ(stored[prepared.size() + 1],
                  (Json{{"content", k_deliver_tool_result}, {"role", "tool"}, {"tool_call_id", id}}));
        EXPECT_EQ(stored.back(), message("assistant", k_deliver_reply));

        const std::vector<Json> rollout = lines_of(rollout_path(session));
        ASSERT_FALSE(rollout.empty());
        EXPECT_EQ(rollout.back()["message"], message("assistant", k_deliver_reply));
        // Both cases write to the same trace file, so the last line is the one belonging to this
        // case.
        EXPECT_EQ(trace_lines("kelo.trace.turn.v1").back()["reply"], k_deliver_reply);
        // The job runs in the background and tells the page itself when it
        // ends; an empty goal ends it without a word.
        for (int wait = 0; wait < (c.goal.empty() ? 20 : 2000) && app->payloads("kelo-done").empty(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wait above polls every 10 ms, for up to 20 seconds when a report is due. With an
        // empty goal it lasts 200 ms, since silence is the expected result and cannot be waited
        // for.
        EXPECT_EQ(app->payloads("kelo-done"),
                  c.goal.empty() ? std::vector<Json>{} : std::vector<Json>{k_deliver_no_engine});
        // The short cut writes its messages and reply itself and never asks the model.
        EXPECT_TRUE(m_server.requests().empty());
    }
}

// A new conversation abandons the turn running on the old one: the program
// it waits for (a preflight's observer, the outside agent) is stopped with
// its whole process group, the request fails, and nothing of it is kept.
TEST_F(InternalAsk, ANewConversationStopsTheRunningTurnsPrograms) {
    install_builtin_tools();
    testing::FakePath fakes;
    // Stands in for `python3` and does not finish by itself, so the turn is certain to be still
    // waiting when it is abandoned. Both cases end up in this same program.
    const testing::HungProgram python(fakes, "python3");
    struct Case {
        const char* desc;
        std::string prompt;
        std::optional<std::string> agent;  // the outside agent's command
    } cases[] = {
        // The live-web preflight observes before the model is asked.
        {"a preflight's observer", "今天金价多少", std::nullopt},
        {"the outside agent", "随便", "python3 {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Written in both cases: an empty object selects the built-in agent, whose preflight
        // starts `python3`, while the other names it as the outside command.
        m_home.write(".kelo/agent.json", c.agent ? to_compact(Json{{"cmd", *c.agent}, {"mode", "external"}}) : "{}");
        // Drops what the previous case recorded, so `child()` below reports the process of this
        // run and not one already gone.
        python.forget();
        m_conv.replace(earlier_conversation(1));
        // `run_ask` blocks until its program ends, so it needs a thread of its own while this one
        // resets the conversation. The references it captures stay valid even if an assertion
        // leaves early, because the destructor of a future from `std::async` waits for the task.
        std::future<Result<Json>> asked =
            std::async(std::launch::async, [&] { return run_ask(m_app, c.prompt, m_conv); });
        // Obtained before the reset, so the reset meets a turn whose program is already running
        // and not one that has yet to start.
        const std::optional<pid_t> observer = python.child();
        ASSERT_TRUE(observer);
        reset_conv(m_conv);
        // The bound turns a turn that was not stopped into a failed check before `get()`, which
        // would wait without limit.
        ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const Result<Json> reply = asked.get();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().text, k_turn_cancelled_error);
        // The failed reply alone does not show that the program ended, so its process is watched
        // separately, with some time allowed for it to go.
        EXPECT_TRUE(testing::becomes_gone(*observer, std::chrono::seconds(5)));
        // Neither the earlier history nor the abandoned question may come back once the turn
        // unwinds.
        EXPECT_TRUE(m_conv.messages().empty());
    }
    // Checked after both cases: the first was stopped in its preflight, before the model's turn
    // came, and the second does not use the provider.
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_TRUE(trace_lines("kelo.trace.turn.v1").empty());
}

} // namespace
} // namespace kelo
