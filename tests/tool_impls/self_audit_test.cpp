// The self-audit tools as the model reaches them: through the dispatch
// entry with whatever arguments it sends, and once end to end through the
// headless program. data/codex_capability_audit.golden.json was written by
// a separate script from the audit's own description, not by this code.
#include "tool_impls/self_audit.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/capability_catalogue.h"
#include "config/gold_cases.h"
#include "common/files.h"
#include "common/text.h"
#include "runtime_kernel/sandbox.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

// What a call may carry that names nothing: every one keeps the whole list.
struct Unfiltered {
    const char* desc;
    Json args;
};

// The member name is a parameter, so the same rows serve both tools that filter. The array row
// hides the member inside an element, where it must not be looked for, and the blank row mixes a
// tab and an ideographic space into the blanks to be trimmed.
std::vector<Unfiltered> unfiltered_arguments(const char* member) {
    return {
        {"empty object", Json::object()},
        {"null arguments", nullptr},
        {"arguments an array", Json::array({Json{{member, "x"}}})},
        {"arguments a text", member},
        {"member null", {{member, nullptr}}},
        {"member a number", {{member, 7}}},
        {"member true", {{member, true}}},
        {"member an array", {{member, Json::array({"x"})}}},
        {"member an object", {{member, {{"x", "y"}}}}},
        {"member blank", {{member, "  \t\u3000 "}}},
    };
}

Json parsed(const std::string& text) {
    // The tool's text must be one line, so a pretty-printed record fails here even though it would
    // parse.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "not one line";
    Result<Json> value = parse_json(text);
    EXPECT_TRUE(value.ok()) << text;
    // The EXPECT above does not end the function, so text that fails to parse is handed on as null
    // instead of reading a value that is not there.
    if (!value.ok()) return nullptr;
    // Compact, keys in byte order, nothing beyond ASCII escaped.
    EXPECT_EQ(to_compact(value.value()), text);
    return value.value();
}

// One call and what its record lists; no message unless one is named.
struct Filtered {
    const char* desc;
    Json args;
    // The whole array expected in the record, so a match that returned extra entries or another
    // order would fail.
    Json listed;
    // Left empty, it means that the record must have no message member at all, not an empty one.
    // The default lets rows without a message stop after the third value.
    std::optional<std::string> message{};
};

class SelfAuditTools : public ::testing::Test {
protected:
    // The tests reach the tools by name through dispatch_tool, so the built-in tools are installed
    // before each test body runs.
    void SetUp() override { install_builtin_tools(); }

    testing::TempHome m_home;
    testing::TempFolder m_workspace{"workspace"};
    // Reads the path of m_workspace while it is being built. Members are initialised in the order
    // they are declared, so this one must stay below the folder.
    testing::ScopedEnv m_workspace_variable{"KELO_WORKSPACE", m_workspace.path()};
};

// Checks which arguments select something: a non-blank text under capability filters, and
// everything else keeps the full list. Matching is exact after trimming.
TEST_F(SelfAuditTools, ReliabilityStatusReadsOnlyTheTrimmedCapabilityText) {
    const Json areas = capability_catalogue();
    const Json none = Json::array();
    // Builds the expected list from the catalogue itself, so a change in an area's description
    // does not touch this test. The positions do matter: moving file.find_open from index 0 or
    // reliability.ops from index 9 breaks the rows below.
    const auto only = [&areas](size_t index) { return Json::array({areas[index]}); };
    // The message shows the trimmed name, so " nope " is reported as nope.
    const auto unknown = [](std::string_view shown) { return "未登记能力:" + std::string(shown); };
    std::vector<Filtered> cases;
    // These rows name no message, so each must give the whole catalogue and no message member.
    for (const Unfiltered& u : unfiltered_arguments("capability")) cases.push_back({u.desc, u.args, areas});
    // Tabs, line feeds and ideographic spaces are trimmed. A zero-width space and a byte order
    // mark are not: they stay part of the name, which then matches nothing, and they reappear in
    // the message.
    cases.insert(cases.end(), {
        {"the other tool's member", {{"case_id", "repair_loop_brake"}}, areas},
        {"first area", {{"capability", "file.find_open"}}, only(0)},
        {"first area beside other members", {{"capability", "file.find_open"}, {"case_id", "nope"}}, only(0)},
        {"ideographic spaces around", {{"capability", "\u3000reliability.ops\u3000"}}, only(9)},
        {"tabs around", {{"capability", "\treliability.ops\t"}}, only(9)},
        {"line feeds around", {{"capability", "\nreliability.ops\n"}}, only(9)},
        {"capitals", {{"capability", "FILE.FIND_OPEN"}}, none, unknown("FILE.FIND_OPEN")},
        {"prefix", {{"capability", "file"}}, none, unknown("file")},
        {"longer prefix", {{"capability", "file.find"}}, none, unknown("file.find")},
        {"padded unknown name", {{"capability", " nope "}}, none, unknown("nope")},
        {"leading zero-width space", {{"capability", "\u200bfile.find_open"}}, none,
         unknown("\u200bfile.find_open")},
        {"trailing byte order mark", {{"capability", "file.find_open\ufeff"}}, none,
         unknown("file.find_open\ufeff")},
    });
    for (const Filtered& c : cases) {
        SCOPED_TRACE(c.desc);
        const Json record = parsed(dispatch_tool("reliability_status", c.args, {}));
        EXPECT_EQ(record["schema"], "kelo.reliability.v1");
        EXPECT_EQ(record["runtime_kernel"], runtime_kernel_info());
        EXPECT_EQ(record["capabilities"], c.listed);
        // Compares presence first, so a stray message on a successful lookup fails, and so does a
        // missing one on an unknown name.
        EXPECT_EQ(record.contains("message"), c.message.has_value());
        // The optional may be read just when it holds a text, and the check above does not stop
        // the round if it fails.
        if (c.message) {
            EXPECT_EQ(record["message"], *c.message);
        }
    }
}

// Follows the same rules as reliability_status, with case_id as the member, and adds a summary
// that is counted over the kept cases and not over the catalogue.
TEST_F(SelfAuditTools, GoldStatusReadsOnlyTheTrimmedCaseIdAndCountsWhatItKeeps) {
    const Json all = gold_case_catalogue();
    const auto only = [&all](std::string_view id) {
        for (const Json& item : all)
            if (item["id"] == id) return Json::array({item});
        // An id that is not in the catalogue gives null, which cannot equal a list of cases. An
        // empty array here could let a lost case pass unnoticed.
        return Json(nullptr);
    };
    const Json none = Json::array();
    const auto unknown = [](std::string_view shown) { return "未登记 gold case:" + std::string(shown); };
    // The defined count is fixed at 0, as no row here expects a case of that level.
    const auto summary = [](int automated, int replay, int total) {
        return Json{{"automated", automated}, {"defined", 0}, {"replay", replay}, {"total", total}};
    };
    struct Case {
        Filtered call;
        Json summary;
    };
    std::vector<Case> cases;
    // Without a filter the counts are those of the catalogue: 39 automated and 2 replay make 41.
    // Adding a gold case means changing these numbers here and in the later tests.
    for (const Unfiltered& u : unfiltered_arguments("case_id")) cases.push_back({{u.desc, u.args, all}, summary(39, 2, 41)});
    const Json brake = only("repair_loop_brake");
    // A single automated case sums to 1, 0, 1 and a replay case to 0, 1, 1, while an unknown id
    // gives zeros. A capability's name is not accepted as a case id, even though the cases carry a
    // capability member.
    cases.insert(cases.end(), {
        {{"the other tool's member", {{"capability", "reliability.ops"}}, all}, summary(39, 2, 41)},
        {{"one case", {{"case_id", "repair_loop_brake"}}, brake}, summary(1, 0, 1)},
        {{"ideographic spaces around", {{"case_id", "\u3000repair_loop_brake\u3000"}}, brake}, summary(1, 0, 1)},
        {{"tab and line feed around", {{"case_id", "\trepair_loop_brake\n"}}, brake}, summary(1, 0, 1)},
        {{"a trailing blank", {{"case_id", "repair_loop_brake "}}, brake}, summary(1, 0, 1)},
        {{"a replay case", {{"case_id", "ui_confirm_allow_flow"}}, only("ui_confirm_allow_flow")}, summary(0, 1, 1)},
        {{"capitals", {{"case_id", "Repair_Loop_Brake"}}, none, unknown("Repair_Loop_Brake")}, summary(0, 0, 0)},
        {{"prefix", {{"case_id", "repair_loop"}}, none, unknown("repair_loop")}, summary(0, 0, 0)},
        {{"a capability name", {{"case_id", "file.find_open"}}, none, unknown("file.find_open")}, summary(0, 0, 0)},
        {{"leading zero-width space", {{"case_id", "\u200brepair_loop_brake"}}, none,
          unknown("\u200brepair_loop_brake")},
         summary(0, 0, 0)},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call.desc);
        const Json record = parsed(dispatch_tool("gold_status", c.call.args, {}));
        EXPECT_EQ(record["schema"], "kelo.gold.v1");
        // Compares the whole object, so a count that is missing or added fails as well as a wrong
        // number.
        EXPECT_EQ(record["summary"], c.summary);
        EXPECT_EQ(record["cases"], c.call.listed);
        EXPECT_EQ(record.contains("message"), c.call.message.has_value());
        if (c.call.message) {
            EXPECT_EQ(record["message"], *c.call.message);
        }
    }
}

// The other tests compare parsed values. This one pins the exact bytes, including the order of the
// keys and the absence of blanks.
TEST_F(SelfAuditTools, NoMatchTextsAreExact) {
    const std::string text = dispatch_tool("reliability_status", {{"capability", "nope"}}, {});
    Json record = parsed(text);
    // The confinement's own record is its module's to test.
    EXPECT_EQ(record["runtime_kernel"]["confinement"], runtime_kernel_info()["confinement"]);
    // Taken out after its own comparison, so the rest of the record can be compared as one fixed
    // text. The workspace path is the remaining part that changes between runs, and it is filled
    // in from the fixture.
    record["runtime_kernel"].erase("confinement");
    EXPECT_EQ(to_compact(record),
              R"({"capabilities":[],"message":"未登记能力:nope","runtime_kernel":{"schema":"kelo.runtime_kernel.v1",)"
              R"("seatbelt":{"default_mode":"workspace-write","modes":["read-only","workspace-write","full-access"],)"
              R"("platform_note":"linux-bubblewrap-confines-commands-run-without-a-card","sandbox_exec":false,)"
              R"("workspace_root":")" +
                  m_workspace.path() + R"("}},"schema":"kelo.reliability.v1"})");
    // This record holds nothing that depends on the machine, so its text can be compared whole. It
    // is called directly here, with the id as plain text.
    EXPECT_EQ(gold_status("nope"), R"({"cases":[],"message":"未登记 gold case:nope","schema":"kelo.gold.v1",)"
                                   R"("summary":{"automated":0,"defined":0,"replay":0,"total":0}})");
}

TEST_F(SelfAuditTools, AWindowsStyleWorkspaceRootHasItsBackslashesDoubled) {
    // On Linux a backslash is an ordinary character in a file name, so this makes one folder with
    // that odd name inside the workspace.
    const std::string folder = m_workspace.make_dir("C:\\work\\demo");
    testing::ScopedEnv workspace("KELO_WORKSPACE", folder);
    const std::string text = reliability_status("");
    // Inside a raw string the two backslashes stand for themselves, so this looks for the doubled
    // form that JSON requires.
    EXPECT_TRUE(contains(text, R"("workspace_root":")" + m_workspace.path() + R"(/C:\\work\\demo"})")) << text;
    // The catalogue's Chinese is written as it is, not escaped.
    EXPECT_TRUE(contains(text, "返回真实文件系统候选")) << text;
    EXPECT_FALSE(contains(text, "\\u")) << text;
    // Parsing undoes the doubling and gives back the real path, which proves that the escaping
    // loses nothing.
    EXPECT_EQ(parsed(text)["runtime_kernel"]["seatbelt"]["workspace_root"], folder);
}

TEST_F(SelfAuditTools, GoldTextsOfOneCaseAndOfTheWholeCatalogue) {
    const auto case_of = [](std::string_view id) {
        for (const Json& item : gold_case_catalogue())
            if (item["id"] == id) return to_compact(item);
        // An unknown id yields a word that is no JSON object, so the comparison of the texts below
        // fails visibly.
        return std::string("missing");
    };
    // The case must stand in the answer exactly as the catalogue writes it, with no member added
    // or dropped. The parts around it fix the order of the keys: cases, schema, summary.
    EXPECT_EQ(gold_status("repair_loop_brake"),
              R"({"cases":[)" + case_of("repair_loop_brake") +
                  R"(],"schema":"kelo.gold.v1","summary":{"automated":1,"defined":0,"replay":0,"total":1}})");
    EXPECT_EQ(gold_status("ui_confirm_allow_flow"),
              R"({"cases":[)" + case_of("ui_confirm_allow_flow") +
                  R"(],"schema":"kelo.gold.v1","summary":{"automated":0,"defined":0,"replay":1,"total":1}})");
    // An empty id means no filter, as a blank member does through the dispatch entry. The text is
    // long, so its two ends are checked, and a failure prints just those parts.
    const std::string whole = gold_status("");
    EXPECT_TRUE(whole.starts_with(R"({"cases":[{"capability":"file.find_open",)")) << whole.substr(0, 80);
    EXPECT_TRUE(whole.ends_with(R"("schema":"kelo.gold.v1","summary":{"automated":39,"defined":0,"replay":2,"total":41}})"))
        << whole.substr(whole.size() - 120);
    EXPECT_FALSE(contains(whole, "\\u"));
}

TEST_F(SelfAuditTools, TheAuditIsTheGoldenTextWhateverTheArguments) {
    const Result<std::string> golden =
        read_file(std::string(KELO_SOURCE_DIR) + "/tests/tool_impls/data/codex_capability_audit.golden.json");
    // The value is used on the next line, so an unreadable golden file must end the test here.
    ASSERT_TRUE(golden.ok());
    // Trailing white space in the golden file, such as a final line break, is not part of the
    // tool's text.
    const std::string expected(trim_end(golden.value()));
    EXPECT_EQ(codex_capability_audit(), expected);
    // The audit takes no filter: even the members that the other two tools understand must leave
    // its text unchanged.
    for (const Json& args : {Json::object(), Json(nullptr), Json::array({1}), Json{{"capability", "reliability.ops"}},
                             Json{{"case_id", "nope"}}}) {
        SCOPED_TRACE(to_compact(args));
        EXPECT_EQ(dispatch_tool("codex_capability_audit", args, {}), expected);
    }
    // Key order inside the gap rows, as a reader sees it.
    const size_t standard = expected.find(R"("codex_standard")");
    const size_t status = expected.find(R"("kelo_status")");
    EXPECT_LT(standard, status);
    EXPECT_LT(status, expected.find(R"("next")"));
}

// The counts read only text levels, exactly; odd elements count in the
// totals alone.
TEST(SelfAuditCounts, OnlyExactTextLevelsCount) {
    // Of the twelve elements one counts as automated, one as replay and one as defined. Other
    // capitals, a blank at either end, a number, a null, an object without the member and elements
    // that are no objects raise the total and nothing else.
    const Json cases = Json::array({
        Json{{"level", "automated"}},
        Json{{"level", "Automated"}},
        Json{{"level", " automated"}},
        Json{{"level", "replay"}},
        Json{{"level", "replay "}},
        Json{{"level", "REPLAY"}},
        Json{{"level", "defined"}},
        Json{{"level", 3}},
        Json{{"level", nullptr}},
        Json::object(),
        "automated",
        7,
    });
    // Here the level is searched for L4 anywhere in the text, with the capital L. The first three
    // rows count, which gives l4_progress 3. The small l, L3, the number 4, the empty object and
    // the bare text do not, but they still make up the total of 8.
    const Json capabilities = Json::array({
        Json{{"level", "L4-progress"}},
        Json{{"level", "pre-L4-beta"}},
        Json{{"level", "up to L4"}},
        Json{{"level", "l4-progress"}},
        Json{{"level", "L3-plus"}},
        Json{{"level", 4}},
        Json::object(),
        "L4",
    });
    EXPECT_EQ(gold_summary(cases), (Json{{"automated", 1}, {"defined", 1}, {"replay", 1}, {"total", 12}}));
    // The record takes its case numbers from the same rules as gold_summary: 1 automated, 1 replay
    // and 12 in total. It has no number for the defined level.
    EXPECT_EQ(capability_audit_record(capabilities, cases)["current"],
              (Json{{"automated_cases", 1}, {"capabilities", 8}, {"gold_cases", 12}, {"l4_progress", 3},
                    {"replay_cases", 1}}));
}

// Builds the record once from nothing and once from the real catalogues. Empty input must give
// zeros, not missing members.
TEST(SelfAuditCounts, EmptyCataloguesChangeOnlyTheCounts) {
    Json empty = capability_audit_record(Json::array(), Json::array());
    Json built = capability_audit_record(capability_catalogue(), gold_case_catalogue());
    EXPECT_EQ(empty["current"], (Json{{"automated_cases", 0}, {"capabilities", 0}, {"gold_cases", 0},
                                      {"l4_progress", 0}, {"replay_cases", 0}}));
    // Five of the ten real capabilities have L4 in their level. These numbers must be changed
    // together with the catalogues.
    EXPECT_EQ(built["current"], (Json{{"automated_cases", 39}, {"capabilities", 10}, {"gold_cases", 41},
                                      {"l4_progress", 5}, {"replay_cases", 2}}));
    // With the counts removed from both, equality shows that no other part of the record depends
    // on the catalogues.
    empty.erase("current");
    built.erase("current");
    EXPECT_EQ(empty, built);
}

// The model asks for a case that does not exist; its next request carries
// the tool's text unchanged as the tool message.
TEST(SelfAuditHeadless, TheModelGetsTheGoldTextAsItsToolResult) {
    testing::TempHome home;
    testing::FakeProvider provider;
    // The arguments travel as a JSON text inside the event, not as an object, so the program has
    // to parse them before the tool can see case_id.
    const Json call = testing::delta_event(
        {{"tool_calls", Json::array({Json{{"index", 0},
                                          {"id", "call-gold"},
                                          {"function", {{"name", "gold_status"}, {"arguments", R"({"case_id":"nope"})"}}}}})}});
    // The answers are queued in the order the program will ask for them: the tool call first, then
    // the closing text. Both are set before the program is started.
    provider.answer({call});
    provider.answer({testing::text_event("没有这个 case")});
    testing::HeadlessProcess server;
    // This one call covers the whole turn, both model requests and the tool between them, and its
    // reply is the text of the second answer.
    const Json response =
        server.call({{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "查一下 gold case nope"}}}});
    EXPECT_EQ(response["result"]["reply"], "没有这个 case") << to_compact(response);
    // Index 1 is the second request. The first was sent before the tool ran and cannot hold its
    // result.
    const Json sent = provider.sent_messages(1);
    ASSERT_TRUE(sent.is_array());
    // The result is found by the id the model gave its call, which also proves that the id was
    // carried over to the tool message.
    const auto tool = std::find_if(sent.begin(), sent.end(),
                                   [](const Json& m) { return text_or(m, "tool_call_id") == "call-gold"; });
    // Must stop the test when nothing is found, since the lines below read through the iterator.
    ASSERT_NE(tool, sent.end()) << to_compact(sent);
    EXPECT_EQ((*tool)["role"], "tool");
    EXPECT_EQ((*tool)["content"], R"({"cases":[],"message":"未登记 gold case:nope","schema":"kelo.gold.v1",)"
                                  R"("summary":{"automated":0,"defined":0,"replay":0,"total":0}})");
}

} // namespace
} // namespace kelo
