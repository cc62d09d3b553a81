/*
 * Checks the lines and task files left on disk after a tool call or a finished turn. Most tests
 * use a fixture with its own temporary home and either call trace_tool_call directly or go through
 * turn() and failed_turn(), which hand a made-up message list to record_turn. They then read the
 * trace log and the task folder back and compare what is there. Tests that index trace lines rely
 * on the log starting out without any.
 */
#include "runtime/trace_io.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <unistd.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/confinement_status.h"
#include "runtime/session.h"
#include "runtime_kernel/exec_policy.h"
#include "runtime/turn_evidence.h"
#include "support/date_window.h"
#include "support/held_lock.h"
#include "support/json_lines.h"
#include "support/lock_waiters.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using testing::lines_of;

// Both texts are compared whole with a record's next_action, so they must match the recorder's
// wording byte for byte. Repair is expected after a failed tool call, finish after a plain chat
// turn.
constexpr std::string_view k_next_repair = "repair:根据 repair_hints 换策略修复并重新验证";
constexpr std::string_view k_next_finish_chat = "finish:普通对话无需工具观察";

Json user_message(std::string_view text) { return Json{{"content", text}, {"role", "user"}}; }
Json assistant_message(std::string_view text) { return Json{{"content", text}, {"role", "assistant"}}; }
// The id "c1" is the same one call_message gives its call, which is what ties the result to that
// call. A list with two calls would need distinct ids, which these helpers cannot give.
Json tool_message(std::string_view text) { return Json{{"content", text}, {"role", "tool"}, {"tool_call_id", "c1"}}; }
// The arguments are JSON text inside a string, the way chat APIs send them, and not a nested
// object. The recorder parses them: {"command":"ls -Q"} passed here comes back as an object under
// args in the trace line.
Json call_message(std::string_view tool, std::string_view arguments) {
    return Json{
        {"content", ""},
        {"role", "assistant"},
        {"tool_calls",
         Json::array(
             {{{"function", {{"arguments", arguments}, {"name", tool}}}, {"id", "c1"}, {"type", "function"}}})}};
}

// A folder that cannot be opened gives an empty list instead of an exception, because the iterator
// gets an error code. So an empty result does not tell a missing folder from an empty one.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TraceFiles : public ::testing::Test {
protected:
    std::string trace_path() const { return m_home.data_dir() + "/trace.jsonl"; }
    std::string tasks_dir() const { return m_home.data_dir() + "/tasks"; }
    // An empty optional stands for a missing file. The path is spelled out here and must name the
    // same folder as tasks_dir().
    std::optional<std::string> task_file(std::string_view name) const {
        return m_home.read(".kelo/tasks/" + std::string(name));
    }
    Json task_record(std::string_view name) const { return must(parse_json(task_file(name).value())); }

    // The reply is taken from the last message, so the list must not be empty and should end with
    // the assistant's answer. The kind decides whether the user's latest and active files are
    // touched.
    void turn(std::string_view turn_id, std::string_view prompt, const MessageList& added,
              TurnKind kind = TurnKind::User, std::string_view session_id = "session-main",
              std::string_view root = k_root_without_home, std::string_view parent_session_id = "") {
        record_turn({.session_id = session_id,
                     .parent_session_id = parent_session_id,
                     .turn_id = turn_id,
                     .prompt = prompt,
                     .messages = added,
                     .reply = text_or(added.back(), "content"),
                     .runtime = Json{{"schema", "kelo.runtime_trace.v1"}},
                     .kind = kind},
                    root);
    }
    // A turn whose one tool call failed.
    void failed_turn(std::string_view turn_id, std::string_view prompt, TurnKind kind = TurnKind::User,
                     std::string_view root = k_root_without_home) {
        turn(turn_id, prompt,
             {user_message(prompt), call_message("run_shell", R"({"command":"ls -Q"})"),
              tool_message("sh: -c: syntax error"), assistant_message("the command failed")},
             kind, "session-main", root);
    }

    testing::TempHome m_home;
};

TEST_F(TraceFiles, ToolLineShape) {
    const testing::DateWindow window;
    const std::string api_key = "sk-" + std::string(32, 'a');
    trace_tool_call({.session_id = "session-a",
                     .turn_id = "turn-1",
                     .step = 1,
                     .tool = "read_file",
                     .args = {{"path", m_home.path() + "/notes.txt"}, {"api_key", api_key}},
                     .result = "listed 3 entries",
                     .elapsed_ms = 42});
    trace_tool_call({.session_id = "session-a",
                     .turn_id = "turn-1",
                     .step = 2,
                     .tool = "read_file",
                     .args = "plain text",
                     .result = "again",
                     .elapsed_ms = 0,
                     .retry_of = 1});

    const std::string raw = read_file(trace_path()).value();
    // Looked up in the raw text because parsing would hide the member order and the lack of
    // spaces. rfind with position 0 can only match at the very start, so a result of 0 means the
    // line begins this way.
    EXPECT_EQ(raw.rfind(R"({"args_digest":{"api_key":"[REDACTED]","path":"~/notes.txt"},"elapsed_ms":42,)", 0), 0u)
        << raw;
    EXPECT_EQ(raw.back(), '\n');
    std::vector<Json> lines = lines_of(trace_path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(window.holds(lines[0]["ts"]));
    // The timestamp differs on each run, so it is checked apart and removed. What is left is
    // compared as a whole, which also catches a member added to or missing from the line.
    lines[0].erase("ts");
    EXPECT_EQ(lines[0], Json({{"args_digest", {{"api_key", "[REDACTED]"}, {"path", "~/notes.txt"}}},
                              {"elapsed_ms", 42},
                              {"policy_decision", nullptr},
                              {"result_status", "ok"},
                              {"retry_of", nullptr},
                              {"sandbox_mode", nullptr},
                              {"sandboxed", false},
                              {"schema", "kelo.trace.tool.v1"},
                              {"session_id", "session-a"},
                              {"source", nullptr},
                              {"step", 1},
                              {"tool", "read_file"},
                              {"turn_id", "turn-1"}}));
    EXPECT_EQ(lines[1]["step"], 2);
    EXPECT_EQ(lines[1]["retry_of"], 1);
    EXPECT_EQ(lines[1]["args_digest"], "plain text");
}

TEST_F(TraceFiles, ToolLinePermissionFields) {
    // Commands run without a card run confined: the workspace writable, the
    // home folder only readable. Where bubblewrap cannot run, every such
    // command waits for the user and then runs in full access.
    const std::string project = m_home.path() + "/project";
    ASSERT_TRUE(std::filesystem::create_directory(project));
    const testing::ScopedEnv workspace("KELO_WORKSPACE", project);
    // Approval is given before any call is traced, and it changes the expected line: uname -a is
    // then recorded as allowed, unsandboxed and in full access even on a machine that can confine
    // commands.
    ASSERT_TRUE(approve_command("uname -a"));
    // The expected values follow the machine. Where confinement works, ls -la gives sandboxed true
    // and workspace-write; elsewhere it gives false and full-access, with the same policy
    // decision.
    const bool confines = confinement_status().available;
    const Json in_workspace = confines ? "workspace-write" : "full-access";
    const Json in_home = confines ? "read-only" : "full-access";
    struct Case {
        const char* desc;
        const char* tool;
        Json args;
        // No decision is passed in; the line's value is worked out from the tool name and
        // arguments. It stays null for names that are neither run_shell nor run_tests and do not
        // start with mcp__. Case counts, so Run_Shell gets null.
        Json policy_decision;
        bool sandboxed;
        Json sandbox_mode;
        // Set only for MCP names that split into server and tool at the first double underscore
        // after the prefix: mcp__files__write__all gives files and write__all. With mcp__files
        // there is no tool part, so the source is null although the sandbox mode still names MCP.
        Json source;
    } cases[] = {
        {"a read-only shell command", "run_shell", {{"command", "ls -la"}}, "allow", confines, in_workspace, nullptr},
        {"a shell command that writes", "run_shell", {{"command", "ls -la > x"}}, "ask", confines, in_workspace,
         nullptr},
        {"a destructive shell command", "run_shell", {{"command", "rm -rf /"}}, "deny", confines, in_workspace,
         nullptr},
        {"a shell call without a text command is the empty command",
         "run_shell",
         {{"command", 5}},
         "deny",
         confines,
         in_workspace,
         nullptr},
        {"a command the user approved runs as they allowed it", "run_shell", {{"command", "uname -a"}}, "allow", false,
         "full-access", nullptr},
        {"tests in the workspace", "run_tests", {{"dir", project}}, "allow", confines, in_workspace, nullptr},
        {"tests in the home folder", "run_tests", {{"dir", m_home.path()}}, "allow", confines, in_home, nullptr},
        {"tests in a missing folder cannot run confined", "run_tests", {{"dir", "/p"}}, "allow", false,
         "full-access", nullptr},
        {"confirmed tests", "run_tests", {{"dir", project}, {"__kelo_confirmed", true}}, "allow", false,
         "full-access", nullptr},
        {"names are compared exactly", "Run_Shell", {{"command", "ls"}}, nullptr, false, nullptr, nullptr},
        {"one underscore is no MCP tool", "mcp_files__read", Json::object(), nullptr, false, nullptr, nullptr},
        {"an MCP tool of an unknown server",
         "mcp__files__read_text",
         Json::object(),
         "allow",
         false,
         "external-mcp-stdio",
         {{"kind", "mcp"},
          {"server_sandboxed", false},
          {"server_slug", "files"},
          {"tool", "read_text"},
          {"transport", "stdio"},
          {"trust", "unknown"}}},
        {"a confirmed MCP call",
         "mcp__files__write__all",
         {{"__kelo_confirmed", true}},
         "confirmed",
         false,
         "external-mcp-stdio",
         {{"kind", "mcp"},
          {"server_sandboxed", false},
          {"server_slug", "files"},
          {"tool", "write__all"},
          {"transport", "stdio"},
          {"trust", "unknown"}}},
        {"a confirmation flag that is no boolean",
         "mcp__files__read",
         {{"__kelo_confirmed", "true"}},
         "allow",
         false,
         "external-mcp-stdio",
         {{"kind", "mcp"},
          {"server_sandboxed", false},
          {"server_slug", "files"},
          {"tool", "read"},
          {"transport", "stdio"},
          {"trust", "unknown"}}},
        {"an MCP name that does not split", "mcp__files", Json::object(), "allow", false, "external-mcp-stdio",
         nullptr},
    };
    uint64_t step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The step is raised inside the call, so afterwards it equals the number of lines expected
        // in the log. The size check then proves that each call, denied ones included, added
        // exactly one line.
        trace_tool_call(
            {.session_id = "s", .turn_id = "t", .step = ++step, .tool = c.tool, .args = c.args, .result = "ok"});
        const std::vector<Json> lines = lines_of(trace_path());
        ASSERT_EQ(lines.size(), step);
        const Json& line = lines.back();
        EXPECT_EQ(line["tool"], c.tool);
        EXPECT_EQ(line["policy_decision"], c.policy_decision);
        EXPECT_EQ(line["sandboxed"], c.sandboxed);
        EXPECT_EQ(line["sandbox_mode"], c.sandbox_mode);
        EXPECT_EQ(line["source"], c.source);
    }
}

TEST_F(TraceFiles, ToolLineResultStatus) {
    struct Case {
        const char* desc;
        const char* result;
        const char* status;
    } cases[] = {
        {"a failed result", "sh: -c: syntax error", "fail"},
        {"a warning", "quality: insufficient", "warn"},
        {"a plain result", "listed 3 entries", "ok"},
        {"an empty result", "", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // The status comes from the result text; tool and step stay the same throughout. The log
        // grows from case to case, so only its newest line belongs to this one.
        trace_tool_call({.session_id = "s", .turn_id = "t", .step = 1, .tool = "read_file", .result = c.result});
        EXPECT_EQ(lines_of(trace_path()).back()["result_status"], c.status);
    }
}

TEST(TracePaths, FollowHomeAlone) {
    struct Case {
        const char* desc;
        std::optional<std::string_view> home;
        const char* trace;
        // Without a usable home there is no task folder at all, while the trace log falls back to
        // the root. Invalid UTF-8 is treated like an unset home.
        std::optional<std::string> tasks;
        // A usable home wins over the root: /home/u with root /tmp/r still gives
        // /home/u/.kelo/trace.jsonl. Only the other three cases move to /tmp/r/.kelo/trace.jsonl.
        const char* trace_under_another_root;
    } cases[] = {
        {"a home", "/home/u", "/home/u/.kelo/trace.jsonl", "/home/u/.kelo/tasks", "/home/u/.kelo/trace.jsonl"},
        {"unset", std::nullopt, "/.kelo/trace.jsonl", std::nullopt, "/tmp/r/.kelo/trace.jsonl"},
        {"empty", "", "/.kelo/trace.jsonl", std::nullopt, "/tmp/r/.kelo/trace.jsonl"},
        {"invalid UTF-8", "/home/\xFF", "/.kelo/trace.jsonl", std::nullopt, "/tmp/r/.kelo/trace.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(trace_log_path(c.home), c.trace);
        EXPECT_EQ(trace_log_path(c.home, "/tmp/r"), c.trace_under_another_root);
        EXPECT_EQ(task_state_dir(c.home), c.tasks);
    }
}

TEST_F(TraceFiles, TextOnlyTurnCompletesItsTask) {
    const testing::DateWindow window;
    const MessageList added = {user_message("hello there"), assistant_message("hi!")};
    turn("turn-1", "hello there", added);

    std::vector<Json> lines = lines_of(trace_path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(window.holds(lines[0]["ts"]));
    lines[0].erase("ts");
    // A turn without tool calls is ok, yet its summary, the analysis of an empty list, has the
    // status no_tools. The two members are separate answers.
    EXPECT_EQ(lines[0], Json({{"ok", true},
                              {"parent_session_id", ""},
                              {"reply", "hi!"},
                              {"runtime", {{"schema", "kelo.runtime_trace.v1"}}},
                              {"schema", "kelo.trace.turn.v1"},
                              {"session_id", "session-main"},
                              {"steps", Json::array()},
                              {"steps_count", 0},
                              {"summary", analyze_turn_evidence(Json::array())},
                              {"turn_id", "turn-1"},
                              {"user", "hello there"}}));

    const Json latest = task_record("latest.json");
    const std::string task_id = latest.at("task_id");
    EXPECT_TRUE(std::regex_match(task_id, std::regex("task-[0-9]+"))) << task_id;
    EXPECT_EQ(latest["lifecycle"], "completed");
    EXPECT_EQ(latest["active"], false);
    EXPECT_EQ(latest["next_action"], k_next_finish_chat);
    EXPECT_EQ(latest["objective"], "hello there");
    EXPECT_EQ(latest["reply"], "hi!");
    EXPECT_EQ(latest["session_id"], "session-main");
    EXPECT_EQ(latest["turn_id"], "turn-1");
    EXPECT_EQ(latest["parent_session_id"], "");
    EXPECT_TRUE(window.holds(latest["updated_at"]));

    // Pretty JSON, the same text in the task's own file and its archive file.
    const std::string text = task_file("latest.json").value();
    EXPECT_EQ(text, to_pretty(latest));
    EXPECT_EQ(task_file(task_id + ".json"), text);
    EXPECT_EQ(task_file("archive/" + task_id + ".json"), text);
    EXPECT_FALSE(task_file("active.json"));
    // The exact listing also proves that no temporary file is left behind after the write.
    EXPECT_EQ(folder_entries(tasks_dir()), (std::vector<std::string>{"archive", "latest.json", task_id + ".json"}));
}

TEST_F(TraceFiles, FailedToolTurnLeavesABlockedActiveTask) {
    failed_turn("turn-1", "list the folder");

    const std::vector<Json> lines = lines_of(trace_path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], false);
    // steps_count counts tool calls, not entries: one call gives two entries in steps, first the
    // call with its parsed arguments and then its result.
    EXPECT_EQ(lines[0]["steps_count"], 1);
    ASSERT_EQ(lines[0]["steps"].size(), 2u);
    EXPECT_EQ(lines[0]["steps"][0], Json({{"args", {{"command", "ls -Q"}}}, {"tool", "run_shell"}}));
    EXPECT_EQ(lines[0]["steps"][1]["result"], "sh: -c: syntax error");
    EXPECT_EQ(lines[0]["summary"]["status"], "failed");

    const Json latest = task_record("latest.json");
    const std::string task_id = latest.at("task_id");
    EXPECT_EQ(latest["status"], "failed");
    // A blocked task stays active, so it is kept in active.json and out of the archive. The
    // lifecycle is not the same as the streak's blocked flag, which is still false after one
    // failure.
    EXPECT_EQ(latest["lifecycle"], "blocked");
    EXPECT_EQ(latest["active"], true);
    EXPECT_EQ(latest["next_action"], k_next_repair);
    EXPECT_EQ(latest["failure_streak"]["failure_class"], "shell_error");
    EXPECT_EQ(latest["failure_streak"]["count"], 1);
    EXPECT_EQ(latest["failure_streak"]["blocked"], false);
    EXPECT_EQ(latest["resume_decision"]["domain"], "generic");
    EXPECT_EQ(latest["resume_decision"]["phase"], "repair");
    EXPECT_EQ(latest["resume_decision"]["reason"], "task_status_requires_repair");
    EXPECT_EQ(latest["resume_decision"]["next_tools"], Json::array({"task_status"}));
    EXPECT_EQ(latest["steps"][0]["status"], "error");

    const std::string text = task_file("latest.json").value();
    EXPECT_EQ(task_file("active.json"), text);
    EXPECT_EQ(task_file(task_id + ".json"), text);
    EXPECT_EQ(folder_entries(tasks_dir() + "/archive"), std::vector<std::string>{});
}

TEST_F(TraceFiles, NewTaskReplacesAnActiveOneWithoutArchivingIt) {
    failed_turn("turn-1", "list the folder");
    const std::string first_id = task_record("latest.json").at("task_id");
    // Kept before the second turn, so that the comparison below shows the first task's file was
    // not rewritten. Its text still says the task is active, although active.json is gone by then.
    const std::string first_text = task_file(first_id + ".json").value();

    turn("turn-2", "hello there", {user_message("hello there"), assistant_message("hi")});
    const Json latest = task_record("latest.json");
    EXPECT_NE(latest.at("task_id"), first_id);
    EXPECT_EQ(latest["turn_count"], 1);
    EXPECT_FALSE(task_file("active.json"));
    EXPECT_EQ(task_file(first_id + ".json"), first_text);
    EXPECT_FALSE(task_file("archive/" + first_id + ".json"));
    EXPECT_EQ(lines_of(trace_path()).size(), 2u);
}

TEST_F(TraceFiles, RecordIsRedactedButItsTaskIdAndManifestsAreNot) {
    const std::string manifest = m_home.path() + "/proj/a.rs.rollback.json";
    // Longer than the 500 characters kept: 600 letters become 500 plus the truncation mark, in the
    // trace line and the task record.
    const std::string long_prompt = std::string(600, 'p');
    turn("turn-1", long_prompt,
         {user_message(long_prompt), call_message("code_patch", R"({"path":"/p/a.rs"})"),
          tool_message("patched rollback_manifest:" + manifest), assistant_message("done")});
    Json latest = task_record("latest.json");
    EXPECT_EQ(latest["objective"], std::string(500, 'p') + "...(truncated)");
    EXPECT_EQ(lines_of(trace_path()).at(0)["user"], std::string(500, 'p') + "...(truncated)");
    // The list keeps the full path, while the evidence entry shows it with ~. File functions do
    // not expand ~, so a shortened path in this list could not be opened as it stands.
    EXPECT_EQ(latest["rollback_manifests"], Json::array({manifest}));
    EXPECT_EQ(latest["evidence"][0]["rollback_manifest"], "~/proj/a.rs.rollback.json");
    // A task id looks like a key to the redaction ("sk-" inside "task-").
    EXPECT_TRUE(std::regex_match(latest.at("task_id").get<std::string>(), std::regex("task-[0-9]+")));

    const std::string secret_prompt = "DEEPSEEK_API_KEY=sk-" + std::string(24, 'z');
    turn("turn-2", secret_prompt, {user_message(secret_prompt), assistant_message("saved")});
    latest = task_record("latest.json");
    EXPECT_EQ(latest["objective"], "[REDACTED]");
    EXPECT_EQ(lines_of(trace_path()).at(1)["user"], "[REDACTED]");
    // Searching the raw file covers every field of every line at once, so the key cannot remain in
    // a member not checked above.
    EXPECT_EQ(read_file(trace_path()).value().find("zzzz"), std::string::npos);
}

TEST_F(TraceFiles, ChildAndMemoryTurnsLeaveTheUsersTaskAlone) {
    for (TurnKind kind : {TurnKind::Child, TurnKind::Memory}) {
        SCOPED_TRACE(kind == TurnKind::Child ? "child" : "memory");
        // Both kinds run in one fixture, so the second pass has to start from an empty folder.
        // Otherwise the first pass's lines and records would be counted again.
        testing::remove_tree(m_home.data_dir());
        failed_turn("turn-user", "list the folder");
        // Taken after the user's failed turn, when both files exist. The two side turns that
        // follow, one that completes and one that fails, must leave both texts unchanged.
        const std::string latest_before = task_file("latest.json").value();
        const std::string active_before = task_file("active.json").value();

        turn("turn-side", "summarise memory", {user_message("summarise memory"), assistant_message("none")}, kind,
             "session-side");
        failed_turn("turn-side-2", "side task", kind);

        EXPECT_EQ(task_file("latest.json"), latest_before);
        EXPECT_EQ(task_file("active.json"), active_before);
        const std::vector<Json> lines = lines_of(trace_path());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1]["session_id"], "session-side");
        EXPECT_EQ(lines[1]["turn_id"], "turn-side");
        // Their own records are kept under their own task ids.
        std::vector<Json> side_records;
        for (const std::string& name : folder_entries(tasks_dir())) {
            if (name.rfind("task-", 0) != 0) continue;
            const Json record = task_record(name);
            if (record["turn_id"] != "turn-user") side_records.push_back(record);
        }
        ASSERT_EQ(side_records.size(), 2u);
        for (const Json& record : side_records) {
            EXPECT_EQ(record["turn_count"], 1);
            const bool archived = task_file("archive/" + record["task_id"].get<std::string>() + ".json").has_value();
            // Archiving follows the record's own active flag: the completed side turn has an
            // archive copy, the failed one does not.
            EXPECT_EQ(archived, !record["active"].get<bool>());
        }
    }
}

TEST_F(TraceFiles, RecordsAreFiledUnderTheTurnsSession) {
    // A parent session alone does not make this a side turn: the kind is still User, so
    // latest.json is written.
    turn("turn-1", "hello there", {user_message("hello there"), assistant_message("hi")}, TurnKind::User,
         "session-child", k_root_without_home, "session-parent");
    const Json line = lines_of(trace_path()).at(0);
    EXPECT_EQ(line["session_id"], "session-child");
    EXPECT_EQ(line["parent_session_id"], "session-parent");
    const Json latest = task_record("latest.json");
    EXPECT_EQ(latest["session_id"], "session-child");
    EXPECT_EQ(latest["parent_session_id"], "session-parent");
}

TEST_F(TraceFiles, TornLatestFileStartsANewTask) {
    // The text stops inside the task id, without closing quote or brace, so it does not parse.
    // Such a file counts as no earlier task instead of making the turn fail.
    m_home.write(".kelo/tasks/latest.json", R"({"schema":"kelo.task_state.v1","task_id":"task-12)");
    turn("turn-1", "hello there", {user_message("hello there"), assistant_message("hi")});
    const Json latest = task_record("latest.json");
    EXPECT_NE(latest["task_id"], "task-12");
    EXPECT_EQ(latest["turn_count"], 1);
}

// Every process writes the task files under one lock ("tasks.lock"): while
// another holds it, a turn waits before it touches any temporary file (the
// one here stands for that other writer's, half written), and writes them
// once the lock is let go.
TEST_F(TraceFiles, TaskFilesAreWrittenUnderTheTasksLock) {
    const std::string theirs = m_home.write(".kelo/tasks/latest.json.tmp", "{\"another writer's");
    // Held through an optional so that reset() can release the lock in the middle of the test,
    // while the writer thread is still running.
    std::optional<testing::HeldLock> held(std::in_place, tasks_dir());
    std::thread writer([&] { turn("turn-1", "hello there", {user_message("hello there"), assistant_message("hi")}); });
    // Waits up to 20 seconds until one request of this process queues for the lock. The answer is
    // only kept here: a failed ASSERT would return at once and destroy a thread not yet joined,
    // which ends the whole program.
    const bool waits = testing::lock_requests_become(lock_file_path(tasks_dir()), ::getpid(), 1, std::chrono::seconds(20));
    EXPECT_EQ(read_file(theirs).value_or(""), "{\"another writer's");
    EXPECT_FALSE(task_file("latest.json"));
    held.reset();
    writer.join();
    ASSERT_TRUE(waits) << "the turn never waited for the lock";
    EXPECT_EQ(task_record("latest.json")["objective"], "hello there");
    const std::string own = task_record("latest.json")["task_id"].get<std::string>() + ".json";
    EXPECT_EQ(folder_entries(tasks_dir()), (std::vector<std::string>{"archive", "latest.json", own}));
}

TEST_F(TraceFiles, WithoutHomeOnlyTheTurnLineIsWrittenAtTheRoot) {
    // A folder of the test stands in for the file-system root.
    const std::string root = m_home.path() + "/root";
    struct Case {
        const char* desc;
        std::optional<std::string> home;
    } cases[] = {{"unset", std::nullopt}, {"empty", ""}, {"invalid UTF-8", m_home.path() + "/\xFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv home("HOME", c.home);
        // All three cases append to the same log under the root, so each needs a turn id of its
        // own to find its lines again.
        const std::string turn_id = clock_id("turn-");
        // This call leaves no line in the log under the root; the single line expected below for
        // this turn id is the one from failed_turn.
        trace_tool_call({.session_id = "s", .turn_id = turn_id, .step = 1, .tool = "read_file", .result = "x"});
        failed_turn(turn_id, "list the folder", TurnKind::User, root);
        std::vector<Json> mine;
        for (const Json& line : lines_of(root + "/.kelo/trace.jsonl")) {
            if (line["turn_id"] == turn_id) mine.push_back(line);
        }
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0]["schema"], "kelo.trace.turn.v1");
    }
    // No tasks folder appears next to the log, because task files need a home.
    EXPECT_EQ(folder_entries(root + "/.kelo"), std::vector<std::string>{"trace.jsonl"});
    EXPECT_FALSE(path_exists(m_home.data_dir()));
    EXPECT_FALSE(path_exists(m_home.path() + "/\xFF"));
}

} // namespace
} // namespace kelo
