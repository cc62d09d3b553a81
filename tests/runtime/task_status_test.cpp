/*
 * Checks the status text that joins the saved task record with a tail of the trace log. The tests
 * write latest.json and trace.jsonl into a temp home, call task_status_text and read the JSON it
 * returns. The tail comes from the newest turn line in the log: its turn id selects the tool lines
 * to show, so a turn still running stays out. One test fills the files through the real writers,
 * and the last one passes a folder as root to see where the record is read when HOME is unusable.
 */
#include "runtime/task_status.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "runtime/session.h"
#include "runtime/trace_io.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Compared as exact text, so member order and the lack of spaces count too.
constexpr std::string_view k_empty_record =
    R"({"message":"暂无任务状态记录","schema":"kelo.task_state.v1","status":"empty"})";

std::string tool_line(std::string_view turn_id, int step) {
    return to_compact(
        Json{{"schema", "kelo.trace.tool.v1"}, {"step", step}, {"tool", "read_file"}, {"turn_id", turn_id}});
}

// The id is taken as JSON, not as text, so that a case can write the number 7 there.
std::string turn_line(Json turn_id) {
    return to_compact(Json{{"schema", "kelo.trace.turn.v1"}, {"turn_id", std::move(turn_id)}});
}

Json status() { return must(parse_json(task_status_text())); }

std::vector<int> steps_of(const Json& tail) {
    std::vector<int> steps;
    for (const Json& line : tail["steps"]) steps.push_back(line["step"].get<int>());
    return steps;
}

// GoogleTest makes a new fixture object for each test, so no test sees the files of another.
class TaskStatus : public ::testing::Test {
protected:
    void write_log(const std::vector<std::string>& lines) {
        std::string text;
        // The last line gets a line feed too, so a torn line in these logs is one with broken
        // content, not one without an end.
        for (const std::string& line : lines) text += line + "\n";
        m_home.write(".kelo/trace.jsonl", text);
    }
    testing::TempHome m_home;
};

// Without a record the trace is not shown, although the log holds a finished turn. A record file
// that is not valid UTF-8 counts as no record at all, unlike one whose JSON is broken, which is
// covered further down.
TEST_F(TaskStatus, NoTaskRecordIsTheFixedEmptyRecord) {
    write_log({tool_line("turn-1", 1), turn_line("turn-1")});
    EXPECT_EQ(task_status_text(), k_empty_record);
    m_home.write(".kelo/tasks/latest.json", "\"\xFF\"");
    EXPECT_EQ(task_status_text(), k_empty_record);
}

// The record is saved with a trace_tail of its own to show that the fresh one replaces it, while
// the other members pass through.
TEST_F(TaskStatus, TailHoldsTheLastTwentyToolLinesOfTheNewestFinishedTurn) {
    m_home.write(".kelo/tasks/latest.json", R"({"objective":"o","schema":"kelo.task_state.v1","trace_tail":"old"})");
    std::vector<std::string> lines = {tool_line("turn-a", 1), turn_line("turn-a")};
    for (int step = 1; step <= 25; ++step) {
        lines.push_back(tool_line("turn-b", step));
        // The blank line and the torn one are skipped and take no place among the twenty. The torn
        // line names turn-b, but it does not parse.
        if (step == 10) lines.push_back("");
        if (step == 11) lines.push_back(R"({"schema":"kelo.trace.tool.v1","turn_id":"turn-b","step":)");
    }
    lines.push_back(turn_line("turn-b"));
    // The running turn's tool lines stand after the newest turn line.
    lines.push_back(tool_line("turn-c", 1));
    lines.push_back(tool_line("turn-c", 2));
    write_log(lines);

    const Json result = status();
    EXPECT_EQ(result["objective"], "o");
    EXPECT_EQ(result["schema"], "kelo.task_state.v1");
    const Json& tail = result["trace_tail"];
    EXPECT_EQ(tail["schema"], "kelo.trace_tail.v1");
    EXPECT_EQ(tail["status"], "ok");
    EXPECT_EQ(tail["turn_id"], "turn-b");
    std::vector<int> expected;
    // 25 lines less the oldest 5 leave steps 6 to 25, in the order of the log.
    for (int step = 6; step <= 25; ++step) expected.push_back(step);
    EXPECT_EQ(steps_of(tail), expected);
    // Tool lines come back with their members unchanged, not as a summary.
    EXPECT_EQ(tail["steps"][0], must(parse_json(tool_line("turn-b", 6))));
    EXPECT_EQ(tail.size(), 4u);
}

// The newest turn line decides alone. If its id is not a text or is empty, the tail is empty and
// has no turn_id; the search does not fall back to the older turn-a. With a usable id but no tool
// lines, the status is empty as well, yet the id is named. Trailing carriage returns don't keep a
// line from being read.
TEST_F(TaskStatus, TailCases) {
    struct Case {
        const char* desc;
        std::optional<std::vector<std::string>> log;
        const char* expected_tail;
    } cases[] = {
        {"no trace log", std::nullopt, R"({"schema":"kelo.trace_tail.v1","status":"empty","steps":[]})"},
        {"the newest turn used no tools",
         std::vector<std::string>{tool_line("turn-a", 1), turn_line("turn-a"), turn_line("turn-b")},
         R"({"schema":"kelo.trace_tail.v1","status":"empty","steps":[],"turn_id":"turn-b"})"},
        {"a turn line without a text turn id hides older ones",
         std::vector<std::string>{tool_line("turn-a", 1), turn_line("turn-a"), turn_line(7)},
         R"({"schema":"kelo.trace_tail.v1","status":"empty","steps":[]})"},
        {"an empty turn id", std::vector<std::string>{tool_line("", 1), turn_line("")},
         R"({"schema":"kelo.trace_tail.v1","status":"empty","steps":[]})"},
        {"no turn line at all", std::vector<std::string>{tool_line("turn-a", 1)},
         R"({"schema":"kelo.trace_tail.v1","status":"empty","steps":[]})"},
        {"carriage returns and torn lines",
         std::vector<std::string>{tool_line("turn-a", 1) + "\r", "{\"schema\":", turn_line("turn-a") + "\r",
                                  "not json"},
         R"({"schema":"kelo.trace_tail.v1","status":"ok","steps":[{"schema":"kelo.trace.tool.v1","step":1,"tool":"read_file","turn_id":"turn-a"}],"turn_id":"turn-a"})"},
        // A killed writer's line, cut inside a character, makes the file no
        // UTF-8 text as a whole; only that line is lost.
        {"a line cut inside a character",
         std::vector<std::string>{tool_line("turn-a", 1), "{\"schema\":\"kelo.trace.tool.v1\",\"tool\":\"\xe8\xaf",
                                  turn_line("turn-a")},
         R"({"schema":"kelo.trace_tail.v1","status":"ok","steps":[{"schema":"kelo.trace.tool.v1","step":1,"tool":"read_file","turn_id":"turn-a"}],"turn_id":"turn-a"})"},
    };
    m_home.write(".kelo/tasks/latest.json", R"({"status":"ok"})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Removes the log of the previous case, because the first kind of case needs the file to
        // be absent and not merely empty.
        testing::remove_tree(m_home.data_dir() + "/trace.jsonl");
        if (c.log) write_log(*c.log);
        EXPECT_EQ(to_compact(status()["trace_tail"]), c.expected_tail);
    }
}

// A readable file whose content is no JSON object, be it null, an array, a torn object or nothing,
// is treated as a record without members. The answer then holds the tail alone and not the fixed
// empty record.
TEST_F(TaskStatus, RecordThatIsNoObject) {
    write_log({tool_line("turn-a", 1), turn_line("turn-a")});
    for (const char* content :
         {"null", "{\"schema\":\"kelo.task_state.v1\",\"task_id\":\"task-", "[1,2]", "\"text\"", ""}) {
        SCOPED_TRACE(content);
        m_home.write(".kelo/tasks/latest.json", content);
        const Json result = status();
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result["trace_tail"]["turn_id"], "turn-a");
    }
}

// Ties the reader to the real writers, so a change of format on one side shows up. record_turn has
// to supply both the task record and the turn line: the objective is the prompt, and turn-1 is
// found as finished. The later call of turn-2 has no such line yet and stays out.
TEST_F(TaskStatus, ReadsWhatTheTraceWriterWrote) {
    for (uint64_t step = 1; step <= 2; ++step) {
        trace_tool_call({.session_id = "s", .turn_id = "turn-1", .step = step, .tool = "list_dir", .result = "ok"});
    }
    const MessageList added = {Json{{"content", "list it"}, {"role", "user"}},
                               Json{{"content", "done"}, {"role", "assistant"}}};
    record_turn({.session_id = "s", .turn_id = "turn-1", .prompt = "list it", .messages = added, .reply = "done"});
    trace_tool_call({.session_id = "s", .turn_id = "turn-2", .step = 1, .tool = "read_file", .result = "ok"});

    const Json result = status();
    EXPECT_EQ(result["turn_id"], "turn-1");
    EXPECT_EQ(result["objective"], "list it");
    EXPECT_EQ(result["trace_tail"]["turn_id"], "turn-1");
    EXPECT_EQ(steps_of(result["trace_tail"]), (std::vector<int>{1, 2}));
    EXPECT_EQ(result["trace_tail"]["steps"][0]["tool"], "list_dir");
}

TEST_F(TaskStatus, WithoutHomeTheRecordIsReadAtTheRootAndNeverInTheHome) {
    // This record must not appear in either loop below; its status would give it away.
    m_home.write(".kelo/tasks/latest.json", R"({"status":"home"})");
    // A HOME that is no valid UTF-8 counts as unset even where it names a record.
    m_home.write("\xFF/.kelo/tasks/latest.json", R"({"status":"home"})");
    // A folder of the test stands in for the file-system root.
    const std::string root = m_home.path() + "/root";
    struct Case {
        const char* desc;
        std::optional<std::string> home;
        const char* tail_status;  // an empty HOME reads the root's trace too
    } cases[] = {
        {"unset", std::nullopt, "empty"},
        {"empty", "", "ok"},
        {"invalid UTF-8", m_home.path() + "/\xFF", "empty"},
    };
    // The first round runs before the root has any files, so the fixed empty record proves that
    // the one in the home was not used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(task_status_text(root), k_empty_record);
    }
    // The same cases now find a record under the root. The trace follows another rule: only an
    // empty HOME leads to the log there, while an unset or invalid one gives an empty tail.
    m_home.write("root/.kelo/tasks/latest.json", R"({"status":"root"})");
    m_home.write("root/.kelo/trace.jsonl", tool_line("turn-r", 1) + "\n" + turn_line("turn-r") + "\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv home("HOME", c.home);
        const Json result = must(parse_json(task_status_text(root)));
        EXPECT_EQ(result["status"], "root");
        EXPECT_EQ(result["trace_tail"]["status"], c.tail_status);
    }
}

} // namespace
} // namespace kelo
