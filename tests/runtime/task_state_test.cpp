/*
 * Checks how one turn's records become a task state, how that state is joined to the one saved
 * before it, and how parts of it are read back. Call and result records pass through
 * analyze_turn_evidence and build_task_state, which numbers the turn 1; continue_task_state then
 * merges the previous record into the new state in place, renumbers the turn and trims long lists
 * from their old end. The helpers for stamping and merging are also tested alone on small inputs.
 * The last tests cover the readers, which pass over malformed entries, and the expansion of a
 * leading tilde.
 */
#include "runtime/task_state.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/analysis.h"
#include "runtime/task_decision.h"
#include "runtime/turn_evidence.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// These texts are compared whole, wording included, so a change to a next action in the tested
// code has to be repeated here.
constexpr std::string_view k_next_blocked = "blocked:向用户说明阻塞点并请求输入";
constexpr std::string_view k_next_repair = "repair:根据 repair_hints 换策略修复并重新验证";
constexpr std::string_view k_next_finish_reported = "finish:向用户简洁报告结果,保留 evidence/rollback";
constexpr std::string_view k_next_finish_chat = "finish:普通对话无需工具观察";
constexpr std::string_view k_next_observe = "observe:需要工具观察真实状态";

Json parse(const char* text) { return must(parse_json(text)); }

Json call(std::string_view tool, Json args = Json::object()) { return Json{{"args", std::move(args)}, {"tool", tool}}; }
// The analysis comes from the real analyzer, not from a hand-written object, so tests using this
// helper also depend on how analyze_tool_result reads markers in the text.
Json result(std::string_view text) { return Json{{"analysis", analyze_tool_result(text)}, {"result", text}}; }

// The evidence is derived from the same records that are passed in, so the two can't disagree. The
// objective kind is left unset; a test that needs one has to call build_task_state itself.
Json state_for(const Json& records, std::string_view objective = "hello there") {
    return build_task_state("task-1", "", objective, records, analyze_turn_evidence(records), "reply", std::nullopt);
}

// Entries numbered 1..count under `key`, each marked with `turn`.
Json numbered(size_t from, size_t count, uint64_t turn) {
    // Numbering starts at `from`, not at 1: numbered(31, 20, 2) gives n = 31 to 50, all with turn
    // 2. Distinct numbers let a test see which entries a cap dropped.
    Json entries = Json::array();
    for (size_t index = from; index < from + count; ++index) entries.push_back({{"n", index}, {"turn", turn}});
    return entries;
}

std::vector<uint64_t> numbers_of(const Json& entries) {
    std::vector<uint64_t> numbers;
    // An entry without a usable `n` shows up as 0. The expected ranges start at 1 or above, so
    // such an entry can't pass unnoticed.
    for (const Json& entry : entries) numbers.push_back(uint_or(entry, "n", 0));
    return numbers;
}

// Both ends are included: range(11, 50) has 40 numbers and range(2, 2) has one.
std::vector<uint64_t> range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> numbers;
    for (uint64_t n = from; n <= to; ++n) numbers.push_back(n);
    return numbers;
}

TEST(BuildTaskState, TextOnlyTurnOfPlainConversationIsCompleted) {
    const Json state = state_for(Json::array());
    // The member names are compared as one complete list in sorted order, the order in which the
    // JSON object iterates. Adding, renaming or dropping a member of the record therefore fails
    // here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "evidence", "failure_streak", "lifecycle", "next_action",
                                              "objective", "reply", "resume_decision", "rollback_manifests", "schema",
                                              "status", "step_timeline", "steps", "summary", "task_id", "test_results",
                                              "turn_count", "updated_at"}));
    EXPECT_EQ(state["schema"], "kelo.task_state.v1");
    EXPECT_EQ(state["status"], "no_tools");
    EXPECT_EQ(state["next_action"], k_next_finish_chat);
    EXPECT_EQ(state["lifecycle"], "completed");
    EXPECT_EQ(state["active"], false);
    // A turn without a single record still counts as a turn.
    EXPECT_EQ(state["turn_count"], 1);
    EXPECT_EQ(state["summary"], analyze_turn_evidence(Json::array()));
    for (const char* key : {"steps", "step_timeline", "evidence", "rollback_manifests", "test_results"}) {
        EXPECT_EQ(state[key], Json::array()) << key;
    }
    EXPECT_EQ(to_compact(state["failure_streak"]),
              R"({"blocked":false,"count":0,"failure_class":"none","schema":"kelo.failure_streak.v1",)"
              R"("source":"current_turn","threshold":3})");
    EXPECT_EQ(state["resume_decision"]["reason"], "no_tools_yet");
}

// Feeds hand-written evidence to build_task_state to reach combinations that real records may not
// give. The cases fix which signal wins: a blocked repair beats the failed status, and a positive
// call count beats the no_tools status, so two calls lead to the reporting finish and not to the
// chat one. Only with no calls does the kind of objective decide between observing and finishing.
TEST(BuildTaskState, NextActionAndLifecycle) {
    struct Case {
        const char* desc;
        const char* evidence;
        std::optional<TaskKind> objective_kind;
        std::string_view next_action;
        const char* lifecycle;
    };
    // This kind turns a turn without tools from a finished conversation into an active task that
    // still has to observe something.
    const TaskKind code_task{"code_workspace", "rule"};
    const Case cases[] = {
        {"a blocked repair", R"({"status":"failed","repair_blocked":true,"tool_calls":1})", std::nullopt, k_next_blocked,
         "blocked"},
        {"a failed turn", R"({"status":"failed","tool_calls":1})", std::nullopt, k_next_repair, "blocked"},
        {"a warning", R"({"status":"warning","tool_calls":1})", std::nullopt, k_next_repair, "active"},
        {"calls before the no-tools status", R"({"status":"no_tools","tool_calls":2})", std::nullopt, k_next_finish_reported,
         "completed"},
        {"a successful turn", R"({"status":"ok","tool_calls":3})", std::nullopt, k_next_finish_reported, "completed"},
        {"no tools for a task that needs observation", R"({"status":"no_tools","tool_calls":0})", code_task,
         k_next_observe, "active"},
        {"no tools for plain conversation", R"({"status":"no_tools","tool_calls":0})", std::nullopt, k_next_finish_chat,
         "completed"},
        {"a status that is no text", R"({"status":5})", std::nullopt, k_next_observe, "active"},
        {"a fractional call count is none", R"({"status":"ok","tool_calls":1.5})", std::nullopt, k_next_observe, "active"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Json state = build_task_state("task-1", "", "x", Json::array(), parse(c.evidence), "", c.objective_kind);
        EXPECT_EQ(state["next_action"], c.next_action);
        EXPECT_EQ(state["lifecycle"], c.lifecycle);
        // A blocked task is still active; only the completed lifecycle clears the flag.
        EXPECT_EQ(state["active"], std::string_view(c.lifecycle) != "completed");
    }
    // The status 5 is not copied into the record but replaced by a fixed text, so the member stays
    // a string.
    EXPECT_EQ(build_task_state("t", "", "x", Json::array(), parse(R"({"status":5})"), "", std::nullopt)["status"], "unknown");
}

// Six results follow five calls, so the last result has no call to close. It still yields evidence
// and a timeline event, but no step.
TEST(BuildTaskState, GathersEvidenceTestsAndManifests) {
    const std::string manifest = "/tmp/p/a.rs.rollback.json";
    // 520 characters are 20 more than the evidence text keeps, which forces the cut checked below.
    const std::string long_output = std::string(520, 'y');
    const Json records = Json::array({
        call("run_tests"),
        result("测试通过 测试失败\nsecond line"),
        call("run_tests"),
        result("测试失败 测试超时"),
        call("run_tests"),
        result("测试失败\r\nmore lines\nand more"),
        call("code_patch"),
        result("patched\nrollback_manifest:" + manifest),
        call("code_patch"),
        result("again rollback_manifest:" + manifest),
        result(long_output),
    });
    const Json state = state_for(records);

    // When one output holds several markers, passed wins over failed and timeout wins over failed.
    // The summary is the first line only, and a carriage return before the line feed is dropped
    // with it, as the third result shows. The patch results add no entry.
    EXPECT_EQ(to_compact(state["test_results"]), R"([{"status":"passed","summary":"测试通过 测试失败","turn":1},)"
                                                 R"({"status":"timeout","summary":"测试失败 测试超时","turn":1},)"
                                                 R"({"status":"failed","summary":"测试失败","turn":1}])");
    // Within one turn a repeated manifest is listed each time.
    EXPECT_EQ(state["rollback_manifests"], Json::array({manifest, manifest}));

    const Json& evidence = state["evidence"];
    ASSERT_EQ(evidence.size(), 6u);
    // Index 3 is the fourth result, the first patch. Its line feed is stored as a backslash and
    // the letter n, which keeps the evidence text on one line.
    EXPECT_EQ(evidence[3], Json({{"failure_class", "none"},
                                 {"opened_url", nullptr},
                                 {"result", "patched\\nrollback_manifest:" + manifest},
                                 {"rollback_manifest", manifest},
                                 {"turn", 1},
                                 {"verified", false}}));
    // The cut leaves 500 characters and then appends U+2026, three bytes in UTF-8, so the stored
    // text is longer than the limit itself.
    EXPECT_EQ(evidence[5]["result"], std::string(500, 'y') + "\xE2\x80\xA6");
    EXPECT_EQ(state["steps"].size(), 5u);
    // Two events per call and one per result, the orphan included.
    EXPECT_EQ(state["step_timeline"].size(), 5u * 2 + 6u);
}

// Null means that there was no analysis to copy from. That differs from an analysis that found
// nothing, which gives the failure class none and verified false, as in the previous test.
TEST(BuildTaskState, ResultWithoutAnalysisGivesNullCopies) {
    const Json state = state_for(parse(R"([{"tool":"a"},{"result":"plain","analysis":"not an object"}])"));
    EXPECT_EQ(to_compact(state["evidence"]),
              R"([{"failure_class":null,"opened_url":null,"result":"plain","rollback_manifest":null,"turn":1,)"
              R"("verified":null}])");
}

// An existing turn is overwritten and an absent one added, while the number and the text in the
// same array stay as they are. A member that is no array is left alone, and a missing one is not
// created; the comparison of the whole object would show it.
TEST(StampTurn, SetsTheTurnOfObjectEntriesOnly) {
    Json state = parse(R"({"steps":[{"turn":1},{"a":2},3,"x"],"evidence":"no array"})");
    stamp_turn(state, "steps", 7);
    stamp_turn(state, "evidence", 7);
    stamp_turn(state, "missing", 7);
    EXPECT_EQ(to_compact(state), R"({"evidence":"no array","steps":[{"turn":7},{"a":2,"turn":7},3,"x"]})");
}

// Old entries come first and the cap cuts from the front. In the first case 30 old and 20 new
// entries make 50, so with a cap of 40 the first 10 go and 11 to 50 remain. The cap also binds the
// current turn's own entries: two entries under a cap of 1 leave only the second.
TEST(MergeCappedArray, KeepsTheNewestEntries) {
    struct Case {
        const char* desc;
        Json previous;
        Json current;
        size_t cap;
        std::vector<uint64_t> expected;
    } cases[] = {
        {"previous first, oldest dropped", Json{{"k", numbered(1, 30, 1)}}, Json{{"k", numbered(31, 20, 2)}}, 40,
         range(11, 50)},
        {"under the cap everything stays", Json{{"k", numbered(1, 3, 1)}}, Json{{"k", numbered(4, 2, 2)}}, 40,
         range(1, 5)},
        {"a non-array previous counts as empty", Json{{"k", "x"}}, Json{{"k", numbered(1, 2, 2)}}, 40, range(1, 2)},
        {"no previous record", Json(nullptr), Json{{"k", numbered(1, 2, 2)}}, 1, range(2, 2)},
        {"both missing", Json::object(), Json::object(), 40, {}},
    };
    // The loop variable is not const because the merge writes its outcome into c.current.
    for (Case& c : cases) {
        SCOPED_TRACE(c.desc);
        merge_capped_array(c.current, c.previous, "k", c.cap);
        // This has to be checked apart from the numbers: iterating a null value also yields
        // nothing, so without it the case with both members missing would pass even if no array
        // had been created.
        ASSERT_TRUE(c.current["k"].is_array());
        EXPECT_EQ(numbers_of(c.current["k"]), c.expected);
    }
}

// A path that is reported again moves to its newest place instead of keeping its first one. With
// a, b before and c, a now, the early a is dropped and b, c, a remains. Values that are no text,
// and empty texts, never enter the list.
TEST(MergeRollbackManifests, EachPathOnceAtItsNewestPlace) {
    struct Case {
        const char* desc;
        const char* previous;
        const char* current;
        const char* expected;
    } cases[] = {
        {"reported in the first and the third turn", R"(["/m/a","/m/b"])", R"(["/m/c","/m/a"])",
         R"(["/m/b","/m/c","/m/a"])"},
        {"repeats inside one list", R"(["/m/a","/m/a"])", "[]", R"(["/m/a"])"},
        {"empty texts and other values are dropped", R"(["",7,null,"/m/a"])", R"({"x":1})", R"(["/m/a"])"},
        {"neither is a list", "null", "3", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(merge_rollback_manifests(parse(c.previous), parse(c.current)), parse(c.expected));
    }
    // Paths 0 to 44 are followed by a second report of 0, which moves it to the end: 1 to 44, then
    // 0, still 45 in all. The cap of 40 drops 1 to 5, so the list starts at 6.
    Json many = Json::array();
    for (int index = 0; index < 45; ++index) many.push_back("/m/" + std::to_string(index));
    const Json kept = merge_rollback_manifests(many, Json::array({"/m/0"}));
    ASSERT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept.front(), "/m/6");
    EXPECT_EQ(kept.back(), "/m/0");
}

// A previous record with `count` entries under each merged member, all of turn 1.
Json previous_record(size_t steps, size_t timeline, Json turn_count) {
    // Starting from a built state gives the record the schema that continue_task_state accepts;
    // the lists are then replaced by numbered entries. The turn count is passed as JSON so that
    // tests can store text, negative numbers or fractions.
    Json previous =
        build_task_state("task-1", "", "objective", Json::array(), analyze_turn_evidence(Json::array()), "",
                         std::nullopt);
    previous["steps"] = numbered(1, steps, 1);
    previous["step_timeline"] = numbered(1, timeline, 1);
    previous["evidence"] = numbered(1, 79, 1);
    previous["test_results"] = numbered(1, 39, 1);
    previous["turn_count"] = std::move(turn_count);
    previous["rollback_manifests"] = Json::array({"/m/a", "/m/b"});
    return previous;
}

// The previous lists are sized just below their caps so that five calls with results push steps,
// events and evidence over them. Only the fifth result names a manifest, one that the previous
// record already holds.
TEST(ContinueTaskState, MergesTheNewTurnIntoThePreviousRecord) {
    const Json previous = previous_record(78, 199, 1);
    Json records = Json::array();
    for (int index = 0; index < 5; ++index) {
        records.push_back(call("read_file"));
        records.push_back(result(index == 4 ? "ok rollback_manifest:/m/a" : "listed"));
    }
    Json state = state_for(records);
    // The new state is changed in place. The previous record is only read.
    continue_task_state(state, previous);

    EXPECT_EQ(state["turn_count"], 2);
    // 78 old steps and 5 new ones: the oldest 3 fall out.
    const Json& steps = state["steps"];
    ASSERT_EQ(steps.size(), 80u);
    // Steps 4 to 78 fill the places 0 to 74, and the new ones follow from 75. Old steps keep turn
    // 1, while the new ones, built as turn 1, now carry 2.
    EXPECT_EQ(steps[0]["n"], 4);
    EXPECT_EQ(steps[74]["n"], 78);
    EXPECT_EQ(steps[74]["turn"], 1);
    for (size_t index = 75; index < 80; ++index) {
        EXPECT_EQ(steps[index]["turn"], 2);
        EXPECT_EQ(steps[index]["tool"], "read_file");
    }
    // 199 old events and 15 new ones keep the newest 200.
    ASSERT_EQ(state["step_timeline"].size(), 200u);
    // 199 and 15 make 214, so 14 events go and number 15 comes first.
    EXPECT_EQ(state["step_timeline"][0]["n"], 15);
    EXPECT_EQ(state["step_timeline"][199]["turn"], 2);
    ASSERT_EQ(state["evidence"].size(), 80u);
    // 79 and 5 make 84, so 4 entries go and number 5 comes first.
    EXPECT_EQ(state["evidence"][0]["n"], 5);
    EXPECT_EQ(state["evidence"][79]["turn"], 2);
    // Reading files gives no test results, so the old 39 stay as they were.
    EXPECT_EQ(state["test_results"].size(), 39u);
    // The repeated path moves behind the one that was not reported again.
    EXPECT_EQ(state["rollback_manifests"], Json::array({"/m/b", "/m/a"}));
    // The latest turn's own next action stays; the decision sees the merged
    // record, whose earlier test results make it a code task.
    EXPECT_EQ(state["next_action"], k_next_finish_reported);
    EXPECT_EQ(state["resume_decision"]["domain"], "code.edit_agent");
    EXPECT_EQ(state["resume_decision"]["reason"], "needs_next_code_plan_step");
}

// A stored count that is not a positive whole number is taken as 1, so the new turn is 2. The
// fraction shows that nothing is rounded or cut: 2.5 cut to 2 would have given 3. The largest
// value stays where it is instead of wrapping to 0.
TEST(ContinueTaskState, TurnNumber) {
    struct Case {
        const char* desc;
        Json turn_count;
        uint64_t expected;
    } cases[] = {
        {"counts on", 4, 5},
        {"missing or not a number", "three", 2},
        {"a negative number", -3, 2},
        {"a fraction", 2.5, 2},
        {"none counted yet (a hand-edited record)", 0, 2},
        {"saturates", std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Json previous = previous_record(1, 1, c.turn_count);
        Json state = state_for(Json::array({call("read_file"), result("listed")}));
        continue_task_state(state, previous);
        EXPECT_EQ(state["turn_count"], c.expected);
        // The entries are stamped with the same number as the record, also in the fallback and
        // saturated cases.
        EXPECT_EQ(state["steps"].back()["turn"], c.expected);
        EXPECT_EQ(state["steps"].front()["turn"], 1);
    }
}

TEST(ContinueTaskState, IgnoresARecordOfAnotherSchema) {
    Json previous = previous_record(3, 3, 1);
    previous["schema"] = "kelo.task_state.v0";
    Json state = state_for(Json::array({call("read_file"), result("listed")}));
    // A full copy taken before the call, so that the comparison catches a change to any member. A
    // foreign schema leaves the state as if it began a new task.
    const Json before = state;
    continue_task_state(state, previous);
    EXPECT_EQ(state, before);
}

// The search runs from the newest entry back. In the first case the newest has only a summary, so
// the older failed entry is taken whole, and its missing summary becomes an empty text; the
// summary of the skipped entry is not borrowed.
TEST(LastTestResult, SkipsEntriesWithoutATextStatus) {
    struct Case {
        const char* desc;
        const char* state;
        std::optional<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"newest without status", R"({"test_results":[{"status":"failed"},{"summary":"s"}]})",
         std::pair<std::string, std::string>{"failed", ""}},
        {"newest wins", R"({"test_results":[{"status":"failed","summary":"a"},{"status":"passed","summary":"b"}]})",
         std::pair<std::string, std::string>{"passed", "b"}},
        {"no array", R"({"test_results":{"status":"passed"}})", std::nullopt},
        {"no text status", R"({"test_results":[{"status":1}]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::optional<TestOutcome> outcome = last_test_result(parse(c.state));
        ASSERT_EQ(outcome.has_value(), c.expected.has_value());
        if (outcome) {
            EXPECT_EQ(outcome->status, c.expected->first);
            EXPECT_EQ(outcome->summary, c.expected->second);
        }
    }
}

// From the end, the number 3 and the empty text are passed over before /b is found. A text in
// place of the list is not read as a single path.
TEST(LatestRollbackManifest, NewestNonEmptyText) {
    EXPECT_EQ(latest_rollback_manifest(parse(R"({"rollback_manifests":["/a","/b","",3]})")), "/b");
    EXPECT_FALSE(latest_rollback_manifest(parse(R"({"rollback_manifests":["",null]})")));
    EXPECT_FALSE(latest_rollback_manifest(parse(R"({"rollback_manifests":"/a"})")));
}

// Loading checks that the file is valid UTF-8 and parses as JSON, but not what it holds: an
// unknown schema and a bare array are both returned. Callers have to check the shape themselves.
TEST(LoadLatestTaskState, ReadsWhateverJsonTheFileHolds) {
    testing::TempHome home;
    struct Case {
        const char* desc;
        std::optional<std::string> content;
        std::optional<Json> expected;
    } cases[] = {
        {"missing file", std::nullopt, std::nullopt},
        {"torn write", R"({"schema":"kelo.task_state.v1","task_id":"task-)", std::nullopt},
        {"empty file", "", std::nullopt},
        {"invalid UTF-8", "\"\xFF\"", std::nullopt},
        {"a record", R"({"schema":"x","task_id":"task-9"})", parse(R"({"schema":"x","task_id":"task-9"})")},
        {"not an object", "[1,2]", parse("[1,2]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Clears what the previous case wrote, so that a case without content really finds no
        // file.
        testing::remove_tree(home.data_dir());
        if (c.content) home.write(".kelo/tasks/latest.json", *c.content);
        EXPECT_EQ(load_latest_task_state(), c.expected);
    }
    // The temp home still holds the file of the last case, so an empty answer here comes from the
    // missing variable.
    testing::ScopedEnv unset("HOME", std::nullopt);
    EXPECT_FALSE(load_latest_task_state());
    // An empty HOME reads nothing, not a file at the root.
    testing::ScopedEnv empty("HOME", "");
    EXPECT_FALSE(load_latest_task_state());
}

// Only a tilde that stands alone or right before a slash is replaced, and only at the start. A
// home ending in a slash must not produce a double one. An unset or empty home leaves the path
// untouched, since ~/a would otherwise become /a at the root.
TEST(ExpandHomePath, PutsTheHomeFolderBack) {
    struct Case {
        const char* desc;
        const char* path;
        std::optional<std::string_view> home;
        const char* expected;
    } cases[] = {
        {"under home", "~/proj/a.rs", "/home/u", "/home/u/proj/a.rs"},
        {"home itself", "~", "/home/u", "/home/u"},
        {"trailing slash of home", "~/a", "/home/u/", "/home/u/a"},
        {"another user's home stays", "~other/a", "/home/u", "~other/a"},
        {"a tilde inside stays", "/tmp/~/a", "/home/u", "/tmp/~/a"},
        {"absolute path", "/etc/x", "/home/u", "/etc/x"},
        {"no home", "~/a", std::nullopt, "~/a"},
        {"empty home", "~/a", "", "~/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(expand_home_path(c.path, c.home), c.expected);
    }
    testing::TempHome home;
    // Without a second argument the home is taken from the environment, here the temp folder.
    EXPECT_EQ(expand_home_path("~/x"), home.path() + "/x");
}

} // namespace
} // namespace kelo
