/*
 * Checks how a list of step records is summed up into one evidence summary, and how repair hints
 * are read back from such a summary. A record may stand for a call, a result, or both in one, and
 * the summary depends on their order. Most cases parse hand-written records and compare chosen
 * members of the summary; another runs texts through analyze_tool_result first, so the member
 * names that function writes must be those the summary reads.
 */
#include "runtime/turn_evidence.h"

#include <gtest/gtest.h>

#include "runtime/analysis.h"

namespace kelo {
namespace {

Json parse(const char* text) { return must(parse_json(text)); }

TEST(AnalyzeTurnEvidence, EmptyListIsNoTools) {
    // Compared as compact text, which fixes every member, its value and the order. A member added
    // to the summary has to be added here too.
    EXPECT_EQ(to_compact(analyze_turn_evidence(Json::array())),
              R"({"evidence_quality":"none","evidence_sufficient":false,"failed":0,"opened_urls":0,)"
              R"("repair_attempts":0,"repair_blocked":false,"repair_hints":[],"repair_priority":"none",)"
              R"("results":0,"rollback_manifests":0,"rollbacks":0,)"
              R"("status":"no_tools","step_status":{"done":0,"error":0,"pending":0,"running":0},)"
              R"("tool_calls":0,"verified":0,"warnings":0})");
    // An object in place of the list is taken as an empty list, not as an error.
    EXPECT_EQ(analyze_turn_evidence(Json::object()), analyze_turn_evidence(Json::array()));
}

// Analyses are written out by hand so that each case controls exactly the
// members the summary reads, including ones of the wrong type.
TEST(AnalyzeTurnEvidence, SumsUpStepRecords) {
    // A failed result or a warning makes the evidence insufficient even when a result was
    // verified: failed 1 with verified 1 gives failed and insufficient. Without any result the
    // quality is none, and the status stays no_tools even when calls were made.
    struct Case {
        const char* desc;
        // Order matters. A call opens a running step and a result closes the oldest open one:
        // calls a and b, then an ok and a failed result, give done 1 and error 1. A result with no
        // open call adds a step of its own. A record with both a tool text and a result leaves its
        // step running, although its result is still counted: two of them give running 2 and
        // results 2.
        const char* records;
        // repair_attempts is the highest count among records with a result, not a sum: 1 and 3
        // give 3, and the 9 on a record without a result is left out. Negative and fractional
        // counts add nothing. The first failure class that is a text other than none becomes the
        // priority, even from a result that was ok.
        const char* expected;  // members that must match; others are not checked
    } cases[] = {
        {"calls without results",
         R"([{"tool":"read_file","args":{}},{"tool":"list_dir","args":{}}])",
         R"({"status":"no_tools","tool_calls":2,"results":0,"evidence_quality":"none",
             "step_status":{"pending":0,"running":2,"done":0,"error":0}})"},
        {"one verified result",
         R"([{"tool":"a"},{"result":"x","analysis":{"ok":true,"verified":true,"warning":false,"failure_class":"none"}}])",
         R"({"status":"ok","evidence_quality":"sufficient","evidence_sufficient":true,"verified":1,
             "step_status":{"pending":0,"running":0,"done":1,"error":0}})"},
        {"one unverified ok result",
         R"([{"result":"x","analysis":{"ok":true,"verified":false,"warning":false}}])",
         R"({"status":"ok","evidence_quality":"insufficient","evidence_sufficient":false})"},
        {"a failure outweighs a verified result",
         R"([{"result":"a","analysis":{"ok":true,"verified":true,"failure_class":"none"}},
             {"result":"b","analysis":{"ok":false,"failure_class":"timeout","repair_hint":"h"}}])",
         R"({"status":"failed","evidence_quality":"insufficient","failed":1,"verified":1,
             "repair_priority":"timeout","repair_hints":["h"]})"},
        {"the first class decides even when a later result failed",
         R"([{"result":"a","analysis":{"ok":true,"failure_class":"test_timeout","repair_hint":"h1"}},
             {"result":"b","analysis":{"ok":false,"failure_class":"tool_failed","repair_hint":"h2"}}])",
         R"({"status":"failed","repair_priority":"test_timeout","repair_hints":["h1","h2"]})"},
        {"a class that is no text is skipped",
         R"([{"result":"a","analysis":{"ok":false,"failure_class":7}},
             {"result":"b","analysis":{"ok":false,"failure_class":"shell_error"}}])",
         R"({"repair_priority":"shell_error"})"},
        {"a warning without failure",
         R"([{"result":"a","analysis":{"ok":true,"verified":true,"warning":true,"failure_class":"unverified"}}])",
         R"({"status":"warning","evidence_quality":"insufficient","warnings":1,"repair_priority":"unverified"})"},
        {"only JSON booleans count",
         R"([{"result":"a","analysis":{"ok":"false","verified":1,"warning":"true"}}])",
         R"({"status":"ok","failed":0,"verified":0,"warnings":0,
             "step_status":{"pending":0,"running":0,"done":1,"error":0}})"},
        {"the same hint is listed once",
         R"([{"result":"a","analysis":{"ok":false,"repair_hint":"same"}},
             {"result":"b","analysis":{"ok":false,"repair_hint":""}},
             {"result":"c","analysis":{"ok":false,"repair_hint":"same"}}])",
         R"({"repair_hints":["same"]})"},
        {"rollbacks and manifests",
         R"([{"result":"a","analysis":{"rollback":"mv b a","rollback_manifest":"/tmp/m.json"}},
             {"result":"b","analysis":{"rollback":"","rollback_manifest":null,"opened_url":"https://x"}},
             {"result":"c","analysis":{"rollback":"undo","opened_url":""}},
             {"result":"d","analysis":{"rollback_manifest":"/tmp/n.json"}}])",
         R"({"rollbacks":3,"rollback_manifests":2,"opened_urls":1})"},
        {"repair states of the results",
         R"([{"tool":"a","result":"x","analysis":{"ok":false},"repair":{"attempts":1,"blocked":false}},
             {"tool":"b","result":"y","analysis":{"ok":false},"repair":{"attempts":3,"blocked":true}},
             {"tool":"c","repair":{"attempts":9,"blocked":true}}])",
         R"({"repair_attempts":3,"repair_blocked":true,"tool_calls":3,"results":2})"},
        {"negative and fractional attempts are ignored",
         R"([{"result":"x","repair":{"attempts":-4}},{"result":"y","repair":{"attempts":2.5}}])",
         R"({"repair_attempts":0,"repair_blocked":false})"},
        {"a result without analysis counts as a result only",
         R"([{"result":"x"}])",
         R"({"status":"ok","results":1,"failed":0,"evidence_quality":"insufficient",
             "step_status":{"pending":0,"running":0,"done":1,"error":0}})"},
        {"results close the oldest open call",
         R"([{"tool":"a"},{"tool":"b"},{"result":"r1","analysis":{"ok":true}},{"result":"r2","analysis":{"ok":false}}])",
         R"({"tool_calls":2,"results":2,"step_status":{"pending":0,"running":0,"done":1,"error":1}})"},
        {"an orphan failed result counts as an error",
         R"([{"result":"r","analysis":{"ok":false}}])",
         R"({"failed":1,"status":"failed","step_status":{"pending":0,"running":0,"done":0,"error":1}})"},
        {"a second result after one call is an orphan",
         R"([{"tool":"a"},{"result":"r1","analysis":{"ok":true}},{"result":"r2","analysis":{"ok":true}}])",
         R"({"step_status":{"pending":0,"running":0,"done":2,"error":0}})"},
        {"combined batch records stay running steps",
         R"([{"tool":"a","result":"x","analysis":{"ok":false}},{"tool":"b","result":"y","analysis":{"ok":true}}])",
         R"({"tool_calls":2,"results":2,"failed":1,"step_status":{"pending":0,"running":2,"done":0,"error":0}})"},
        {"a tool that is no text makes the record a result step",
         R"([{"tool":null,"result":"x","analysis":{"ok":false}}])",
         R"({"tool_calls":1,"results":1,"step_status":{"pending":0,"running":0,"done":0,"error":1}})"},
        {"non-object records add nothing",
         R"([1,"tool",null,[{"tool":"a"}]])",
         R"({"status":"no_tools","tool_calls":0,"results":0,
             "step_status":{"pending":0,"running":0,"done":0,"error":0}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Json evidence = analyze_turn_evidence(parse(c.records));
        const Json expected = parse(c.expected);
        for (const auto& [key, value] : expected.items()) {
            // at() throws when the summary lacks a member, so a misspelt name in the table fails
            // the test instead of passing unnoticed.
            EXPECT_EQ(evidence.at(key), value) << key;
        }
    }
}

TEST(AnalyzeTurnEvidence, ReadsAnalysesOfRealResults) {
    Json records = Json::array();
    for (const char* text : {"sh: -c: syntax error", "command not found again", "rollback_manifest:/tmp/m.json"}) {
        records.push_back({{"tool", "shell"}, {"result", text}, {"analysis", analyze_tool_result(text)}});
    }
    const Json evidence = analyze_turn_evidence(records);
    EXPECT_EQ(evidence.at("status"), "failed");
    EXPECT_EQ(evidence.at("failed"), 2);
    EXPECT_EQ(evidence.at("repair_priority"), "shell_error");
    // Two results failed, but they yield the same hint, which is listed once. The next check gets
    // that hint from a different shell error text, so it does not depend on the exact wording.
    EXPECT_EQ(evidence.at("repair_hints").size(), 1u);
    EXPECT_EQ(evidence.at("repair_hints").at(0), analyze_tool_result("sh: -c: x").at("repair_hint"));
    EXPECT_EQ(evidence.at("rollback_manifests"), 1);
}

TEST(TextRepairHints, SkipsNonTextsBeforeCounting) {
    const Json evidence = {{"repair_hints", Json::array({"a", 7, "b", nullptr, "c", "d", "e"})}};
    // The limit applies after non-texts are dropped: 7 and null are passed over, four texts are
    // taken and e is cut off. Counting them first would stop after a and b.
    EXPECT_EQ(text_repair_hints(evidence, 4), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A text where the list should be, or a summary that is no object, gives no hints and no
    // error.
    EXPECT_TRUE(text_repair_hints(Json{{"repair_hints", "a"}}, 4).empty());
    EXPECT_TRUE(text_repair_hints(Json::array(), 4).empty());
}

} // namespace
} // namespace kelo
