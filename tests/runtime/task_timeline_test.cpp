/*
 * Checks how build_step_timeline turns a flat list of call and result records into steps and a
 * timeline of events. A call opens a step and adds two events, queued and started; a result closes
 * the oldest step still open and adds one final event, or is marked as an orphan when none is
 * open. The first test follows this pairing through short outlines, and the others pin the exact
 * members of steps and events.
 */
#include "runtime/task_timeline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

Json parse(const char* text) { return must(parse_json(text)); }

// "tool:status" per step and "event#step_index:tool" per event: enough to
// see which result closed which call.
std::vector<std::string> step_outline(const Json& steps) {
    std::vector<std::string> outline;
    for (const Json& step : steps) outline.push_back(text_or(step, "tool") + ":" + text_or(step, "status"));
    return outline;
}

std::vector<std::string> event_outline(const Json& timeline) {
    std::vector<std::string> outline;
    for (const Json& event : timeline) {
        // Real step indexes start at 1, so a missing one stands out as #0.
        std::string entry = text_or(event, "event") + "#" + std::to_string(uint_or(event, "step_index", 0));
        // The tool is added only where the member exists, which lets an outline tell an orphan
        // event from one with a tool.
        if (event.contains("tool")) entry += ":" + text_or(event, "tool");
        if (is_true(event, "orphan")) entry += " orphan";
        outline.push_back(entry);
    }
    return outline;
}

// Records carry no call id, so order alone pairs them: with A and B open, the first result closes
// A and the second closes B. An orphan is numbered one past the steps so far, 1 with no steps and
// 2 after one, and makes no step. A text tool makes a record a call, even when it also holds a
// result, which is then ignored and leaves the step running. Only the boolean false in ok gives an
// error; a missing analysis or the text "false" counts as done.
TEST(BuildStepTimeline, MatchesResultsToCallsByOrder) {
    struct Case {
        const char* desc;
        const char* records;
        std::vector<std::string> steps;
        std::vector<std::string> events;
    } cases[] = {
        {"two calls, then an ok and a failed result",
         R"([{"tool":"A"},{"tool":"B"},{"result":"r1","analysis":{"ok":true}},{"result":"r2","analysis":{"ok":false}}])",
         {"A:done", "B:error"},
         {"tool_queued#1:A", "tool_started#1:A", "tool_queued#2:B", "tool_started#2:B", "tool_done#1:A",
          "tool_error#2:B"}},
        {"a result before any call is an orphan",
         R"([{"result":"r","analysis":{"ok":true}}])",
         {},
         {"result_observed#1 orphan"}},
        {"a second result after one call is an orphan numbered after the steps",
         R"([{"tool":"A"},{"result":"r1","analysis":{"ok":true}},{"result":"r2","analysis":{"ok":false}}])",
         {"A:done"},
         {"tool_queued#1:A", "tool_started#1:A", "tool_done#1:A", "result_observed#2 orphan"}},
        {"a call without a result stays running",
         R"([{"tool":"A","args":{"p":1}}])",
         {"A:running"},
         {"tool_queued#1:A", "tool_started#1:A"}},
        {"an analysis without ok counts as done",
         R"([{"tool":"A"},{"result":"r","analysis":{"warning":true}},{"tool":"B"},{"result":"s"}])",
         {"A:done", "B:done"},
         {"tool_queued#1:A", "tool_started#1:A", "tool_done#1:A", "tool_queued#2:B", "tool_started#2:B",
          "tool_done#2:B"}},
        {"only a boolean false fails",
         R"([{"tool":"A"},{"result":"r","analysis":{"ok":"false"}}])",
         {"A:done"},
         {"tool_queued#1:A", "tool_started#1:A", "tool_done#1:A"}},
        {"combined records are calls only",
         R"([{"tool":"A","result":"x","analysis":{"ok":false}},{"tool":"B","result":"y"}])",
         {"A:running", "B:running"},
         {"tool_queued#1:A", "tool_started#1:A", "tool_queued#2:B", "tool_started#2:B"}},
        {"a tool that is no text makes a result record",
         R"([{"tool":7,"result":"x","analysis":{"ok":false}}])",
         {},
         {"result_observed#1 orphan"}},
        {"other records are skipped",
         R"([1,"tool",null,{"args":{}},{"result":3},{"tool":"A"}])",
         {"A:running"},
         {"tool_queued#1:A", "tool_started#1:A"}},
        {"no records", "[]", {}, {}},
        {"not an array", R"({"tool":"A"})", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Input that is no array is accepted and gives two empty lists, the same as an empty
        // array.
        const StepTimeline built = build_step_timeline(parse(c.records), 1);
        EXPECT_EQ(step_outline(built.steps), c.steps);
        EXPECT_EQ(event_outline(built.timeline), c.events);
    }
}

// Two calls and one result leave the first step closed and the second open, so both shapes of a
// step can be compared.
TEST(BuildStepTimeline, StepsAndEventsCarryTheirMembers) {
    // Long enough to be cut, and with a line feed before the cut, so that escaping and clipping
    // meet in one text.
    const std::string long_result = "line one\n" + std::string(600, 'x');
    Json records = Json::array();
    records.push_back({{"tool", "read_file"}, {"args", {{"path", "/a"}}}});
    records.push_back({{"tool", "list_dir"}});
    records.push_back({{"result", long_result},
                       {"analysis",
                        {{"ok", false},
                         {"verified", false},
                         {"warning", true},
                         {"failure_class", "path_missing"},
                         {"rollback_manifest", "/tmp/m.json"},
                         {"opened_url", nullptr}}}});
    // Turn 4 instead of 1 shows that the argument reaches steps and events and is not a fixed
    // number.
    const StepTimeline built = build_step_timeline(records, 4);

    // The clipped text: line feeds shown as \n, 500 characters and U+2026.
    const std::string clipped = ("line one\\n" + std::string(600, 'x')).substr(0, 500) + "\xE2\x80\xA6";
    ASSERT_EQ(built.steps.size(), 2u);
    // Closing a step adds the result and the members copied from the analysis. A null opened_url
    // is kept as null, not left out.
    EXPECT_EQ(built.steps[0], Json({{"args", {{"path", "/a"}}},
                                    {"failure_class", "path_missing"},
                                    {"opened_url", nullptr},
                                    {"result", clipped},
                                    {"rollback_manifest", "/tmp/m.json"},
                                    {"status", "error"},
                                    {"step_index", 1},
                                    {"tool", "read_file"},
                                    {"turn", 4},
                                    {"verified", false},
                                    {"warning", true}}));
    // An open step has only these five members, and a missing `args` is null.
    EXPECT_EQ(to_compact(built.steps[1]),
              R"({"args":null,"status":"running","step_index":2,"tool":"list_dir","turn":4})");

    // Two events for each of the two calls and one for the result.
    ASSERT_EQ(built.timeline.size(), 5u);
    // The arguments are carried by the queued event only; the started and final events leave them
    // out.
    EXPECT_EQ(to_compact(built.timeline[0]),
              R"({"args":{"path":"/a"},"event":"tool_queued","phase":"queued","status":"pending","step_index":1,)"
              R"("tool":"read_file","turn":4})");
    EXPECT_EQ(
        to_compact(built.timeline[1]),
        R"({"event":"tool_started","phase":"running","status":"running","step_index":1,"tool":"read_file","turn":4})");
    // The events of both calls come before the result, so the final event of step 1 stands at
    // index 4, after those of step 2. It repeats what the result added to the step, so the
    // timeline can be read without looking the step up.
    EXPECT_EQ(built.timeline[4], Json({{"event", "tool_error"},
                                       {"failure_class", "path_missing"},
                                       {"opened_url", nullptr},
                                       {"phase", "terminal"},
                                       {"result", clipped},
                                       {"rollback_manifest", "/tmp/m.json"},
                                       {"status", "error"},
                                       {"step_index", 1},
                                       {"tool", "read_file"},
                                       {"turn", 4},
                                       {"verified", false},
                                       {"warning", true}}));
}

// With no call to refer to, the event carries the orphan mark in place of a tool. The record has
// no analysis either, so the copied members are null, and the status is still done.
TEST(BuildStepTimeline, OrphanEventHasNoTool) {
    const StepTimeline built = build_step_timeline(parse(R"([{"result":"a\nb"}])"), 1);
    EXPECT_TRUE(built.steps.empty());
    ASSERT_EQ(built.timeline.size(), 1u);
    EXPECT_EQ(to_compact(built.timeline[0]),
              R"({"event":"result_observed","failure_class":null,"opened_url":null,"orphan":true,"phase":"terminal",)"
              R"("result":"a\\nb","rollback_manifest":null,"status":"done","step_index":1,"turn":1,"verified":null,)"
              R"("warning":null})");
}

} // namespace
} // namespace kelo
