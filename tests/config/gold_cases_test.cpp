/*
 * Pins the 41 cases that gold_case_catalogue() returns, in layers: one table row per case, rules
 * that hold for each case, totals over groups, check names shared between cases, and the full text
 * of five cases. Positions in the tables count from 1, array indexes from 0. One test also reads
 * capability_catalogue() and joins the two lists by area id, so renaming an area there has to be
 * followed in the cases here. The tests share only constant tables and a small helper, and each
 * builds its own copy of the list.
 */
#include "config/gold_cases.h"

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/capability_catalogue.h"
#include "support/catalogue_texts.h"

namespace kelo {
namespace {

// Copies a JSON list of texts into a vector, keeping order and duplicates, which the totals and
// position checks rely on. Each item has to be a string already, since the conversion does not
// turn other types into text. An empty list gives an empty vector.
std::vector<std::string> texts_of(const Json& list) {
    std::vector<std::string> texts;
    for (const Json& item : list) texts.push_back(item.get<std::string>());
    return texts;
}

// Expected facts of one case. The scenario is left out and the lists are held only by length; the
// golden texts fix the wording for cases 5, 17, 19, 30 and 32.
struct CaseRow {
    int position;
    const char* id;
    const char* capability;
    const char* level;
    // Over all rows this column adds up to 280 and the next one to 86. Those are the
    // whole-catalogue totals in ListEntriesAddUpOverEachGroup, so a changed list length has to be
    // entered in both tables.
    size_t coverage_size;
    size_t tests_size;
};

// Positions, areas, levels and list lengths of every case.
constexpr CaseRow case_rows[] = {
    {1, "file_find_open_missing", "file.find_open", "automated", 4, 2},
    {2, "file_write_move_rollback", "file.write_modify", "automated", 4, 2},
    {3, "folder_organize_reversible", "file.write_modify", "automated", 3, 2},
    {4, "file_structured_rollback_manifest", "file.write_modify", "automated", 5, 1},
    {5, "ui_confirm_allow_flow", "reliability.ops", "replay", 11, 3},
    {6, "ui_browser_replay_dom_screenshot", "reliability.ops", "replay", 4, 2},
    {7, "raw_html_repair", "system.settings", "automated", 3, 2},
    {8, "cn_platform_trends_observe", "app.web_open", "automated", 7, 2},
    {9, "generic_browser_observe_loop", "app.web_open", "automated", 9, 2},
    {10, "browser_dom_observe_minimum", "app.web_open", "automated", 10, 2},
    {11, "github_research_with_sources", "app.web_open", "automated", 8, 3},
    {12, "business_office_domain_guardrails", "business.office_workflows", "automated", 8, 4},
    {13, "agent_discovery_and_launch_do_not_open_source_folder", "app.web_open", "automated", 6, 2},
    {14, "repair_loop_brake", "reliability.ops", "automated", 3, 1},
    {15, "runtime_tool_registry_clean_simple", "reliability.ops", "automated", 5, 2},
    {16, "runtime_seatbelt_workspace_sandbox", "reliability.ops", "automated", 12, 4},
    {17, "runtime_exec_policy_review", "reliability.ops", "automated", 13, 6},
    {18, "runtime_tool_level_trace_black_box", "reliability.ops", "automated", 7, 1},
    {19, "runtime_mcp_client_stdio", "reliability.ops", "automated", 16, 10},
    {20, "observation_gate_no_tool_finish", "reliability.ops", "automated", 6, 1},
    {21, "completion_gate_no_false_finish", "reliability.ops", "automated", 6, 1},
    {22, "evidence_sufficiency_no_unsupported_findings", "reliability.ops", "automated", 7, 2},
    {23, "codex_capability_audit_gap_matrix", "reliability.ops", "automated", 5, 1},
    {24, "self_capability_upgrade_truthfulness", "reliability.ops", "automated", 5, 1},
    {25, "task_state_machine_minimum", "reliability.ops", "automated", 8, 1},
    {26, "task_resume_context_injection", "reliability.ops", "automated", 5, 1},
    {27, "task_active_lifecycle", "reliability.ops", "automated", 5, 1},
    {28, "task_state_cross_turn_accumulation", "reliability.ops", "automated", 6, 1},
    {29, "task_step_status_timeline", "reliability.ops", "automated", 7, 1},
    {30, "memory_write_verify", "personal.pim_memory", "automated", 3, 1},
    {31, "delivery_manifest_verify", "deliverables.agent", "automated", 9, 3},
    {32, "code_edit_agent_minimum", "code.edit_agent", "automated", 15, 9},
    {33, "code_edit_resume_decision", "code.edit_agent", "automated", 10, 1},
    {34, "code_edit_autodrive_preflight", "code.edit_agent", "automated", 10, 1},
    {35, "code_workspace_orientation", "code.edit_agent", "automated", 5, 1},
    {36, "code_multifile_change_plan", "code.edit_agent", "automated", 4, 1},
    {37, "code_batch_patch_transaction", "code.edit_agent", "automated", 4, 1},
    {38, "code_structured_rollback_manifest", "code.edit_agent", "automated", 4, 1},
    {39, "code_failing_test_repair_replay", "code.edit_agent", "automated", 6, 1},
    {40, "code_rust_compile_error_repair", "code.edit_agent", "automated", 6, 1},
    {41, "code_npm_test_failure_repair", "code.edit_agent", "automated", 6, 1},
};

// Goes through case_rows position by position, so a case moved elsewhere fails even if its content
// is unchanged.
TEST(GoldCaseCatalogue, HoldsTheCasesInCatalogueOrder) {
    const Json cases = gold_case_catalogue();
    ASSERT_TRUE(cases.is_array());
    // Has to hold before the loop, which looks up positions as high as 41.
    ASSERT_EQ(cases.size(), std::size(case_rows));
    for (const CaseRow& row : case_rows) {
        SCOPED_TRACE(std::to_string(row.position) + " " + row.id);
        const Json& item = cases.at(row.position - 1);
        // A missing member reads as empty text or an empty list. No row expects either, so the gap
        // is reported as a mismatch.
        EXPECT_EQ(item.value("id", ""), row.id);
        EXPECT_EQ(item.value("capability", ""), row.capability);
        EXPECT_EQ(item.value("level", ""), row.level);
        EXPECT_EQ(item.value("coverage", Json::array()).size(), row.coverage_size);
        EXPECT_EQ(item.value("tests", Json::array()).size(), row.tests_size);
    }
}

// Applies the same rules to each case, whatever its subject: six named members, of which four are
// texts and two are lists of texts, with bounds on their size. The type checks use ASSERT because
// the lines that follow convert the value or iterate over it.
TEST(GoldCaseCatalogue, EveryCaseHasExactlySixWellFormedMembers) {
    const Json cases = gold_case_catalogue();
    const std::set<std::string> keys = {"capability", "coverage", "id", "level", "scenario", "tests"};
    // Lowercase words joined by single underscores. Digits are not allowed, so an id such as
    // case_2 would fail.
    const std::regex snake_case("[a-z]+(_[a-z]+)*");
    std::set<std::string> ids;
    for (const Json& item : cases) {
        // Uses the start of the serialised case rather than its id, so the trace still helps when
        // the id itself is missing or wrong.
        SCOPED_TRACE(to_compact(item).substr(0, 120));
        ASSERT_TRUE(item.is_object());
        std::set<std::string> present;
        for (const auto& [key, value] : item.items()) present.insert(key);
        EXPECT_EQ(present, keys);
        for (const char* key : {"id", "capability", "level", "scenario"}) {
            ASSERT_TRUE(item[key].is_string()) << key;
            EXPECT_FALSE(item[key].get<std::string>().empty()) << key;
        }
        for (const char* key : {"coverage", "tests"}) {
            ASSERT_TRUE(item[key].is_array()) << key;
            for (const Json& entry : item[key]) {
                ASSERT_TRUE(entry.is_string()) << key;
                EXPECT_FALSE(entry.get<std::string>().empty()) << key;
            }
        }
        const std::string id = item["id"];
        EXPECT_TRUE(std::regex_match(id, snake_case));
        // insert reports false for an id that an earlier case already used.
        EXPECT_TRUE(ids.insert(id).second) << "repeated id " << id;
        // size() counts bytes, and a common Chinese character takes three in UTF-8. A scenario
        // written wholly in such characters could hold 92 of them, as 92 × 3 = 276.
        EXPECT_LE(item["scenario"].get<std::string>().size(), 278u);
        // The four bounds are the extremes found in case_rows: 3 coverage entries in cases 3, 7,
        // 14 and 30, 16 in case 19, and between 1 and 10 tests, the 10 again in case 19. A list
        // that goes past them needs its row and the bound changed.
        EXPECT_GE(item["coverage"].size(), 3u);
        EXPECT_LE(item["coverage"].size(), 16u);
        EXPECT_GE(item["tests"].size(), 1u);
        EXPECT_LE(item["tests"].size(), 10u);
    }
}

// Tallies the levels and collects the cases that run the page replay in one pass, then checks that
// the replay level and the replay command belong to the same two cases.
TEST(GoldCaseCatalogue, CountsThirtyNineAutomatedAndTwoReplayCases) {
    const Json cases = gold_case_catalogue();
    std::map<std::string, int> by_level;
    std::vector<int> replay_command_positions;
    for (size_t index = 0; index < cases.size(); ++index) {
        by_level[cases[index]["level"].get<std::string>()] += 1;
        const std::vector<std::string> tests = texts_of(cases[index]["tests"]);
        // Searches the tests list for an exact entry. Case 32 names the same command under
        // coverage, which is not searched, so it is not collected.
        if (std::find(tests.begin(), tests.end(), "npm run replay:ui") != tests.end()) {
            replay_command_positions.push_back(static_cast<int>(index) + 1);
        }
    }
    // The whole map is compared, so a third level fails here even if only one case uses it.
    EXPECT_EQ(by_level, (std::map<std::string, int>{{"automated", 39}, {"replay", 2}}));
    EXPECT_EQ(by_level.count("defined"), 0u);
    // Indexes 4 and 5 are positions 5 and 6, the same cases that the command search has to find.
    EXPECT_EQ(cases[4]["level"], "replay");
    EXPECT_EQ(cases[5]["level"], "replay");
    // Only the two replay cases name the page replay command.
    EXPECT_EQ(replay_command_positions, (std::vector<int>{5, 6}));
}

// Expected totals for a run of neighbouring cases. first and last are positions counted from 1,
// and both ends belong to the group.
struct GroupTotals {
    const char* desc;
    size_t first;
    size_t last;
    size_t coverage;
    // Left empty where no figure is fixed, as for the whole catalogue; the comparison is then
    // skipped.
    std::optional<size_t> coverage_distinct;
    size_t tests;
    size_t tests_distinct;
};

// Counts the list entries of each group with repeats, and again as a set without them. In cases 1
// to 19, 138 coverage entries hold 124 different texts, so 14 are repeats. The two partial groups
// cover the catalogue without overlap, so they add up to the last row: 138 + 142 = 280 and 53 + 33
// = 86. The distinct test names add up as well, 41 + 29 = 70, which means that no test name is
// used in both groups.
TEST(GoldCaseCatalogue, ListEntriesAddUpOverEachGroup) {
    const GroupTotals groups[] = {
        {"files to runtime", 1, 19, 138, 124, 53, 41},
        {"gates to code editing", 20, 41, 142, 104, 33, 29},
        {"whole catalogue", 1, 41, 280, std::nullopt, 86, 70},
    };
    const Json cases = gold_case_catalogue();
    ASSERT_EQ(cases.size(), 41u);
    for (const GroupTotals& group : groups) {
        SCOPED_TRACE(group.desc);
        // Counters and sets start afresh for each group, because the last group covers the same
        // cases as the first two.
        size_t coverage = 0;
        size_t tests = 0;
        std::set<std::string> coverage_texts;
        std::set<std::string> test_names;
        for (size_t position = group.first; position <= group.last; ++position) {
            for (const std::string& text : texts_of(cases[position - 1]["coverage"])) {
                coverage += 1;
                coverage_texts.insert(text);
            }
            for (const std::string& name : texts_of(cases[position - 1]["tests"])) {
                tests += 1;
                test_names.insert(name);
            }
        }
        EXPECT_EQ(coverage, group.coverage);
        if (group.coverage_distinct) {
            EXPECT_EQ(coverage_texts.size(), *group.coverage_distinct);
        }
        EXPECT_EQ(tests, group.tests);
        EXPECT_EQ(test_names.size(), group.tests_distinct);
    }
}

// Inverts the tests lists into a map from check name to the positions using it, in ascending order
// because the cases are walked from the front. Comparing the whole vector shows that a name stands
// in the listed cases and nowhere else.
TEST(GoldCaseCatalogue, SharedCheckNamesStandWhereTheyBelong) {
    const Json cases = gold_case_catalogue();
    ASSERT_EQ(cases.size(), 41u);
    std::map<std::string, std::vector<int>> positions_of;
    for (size_t index = 0; index < cases.size(); ++index) {
        for (const std::string& name : texts_of(cases[index]["tests"])) {
            positions_of[name].push_back(static_cast<int>(index) + 1);
        }
    }
    // A name that no case lists would yield an empty vector here and fail the comparison.
    EXPECT_EQ(positions_of["tool_result_classifier_assigns_repair_hints"],
              (std::vector<int>{1, 7, 8, 9, 10, 11, 13}));
    EXPECT_EQ(positions_of["file_side_effects_write_structured_rollback_manifests"],
              (std::vector<int>{2, 3, 4}));
    // The code-editing minimum lists the single check of cases 35, 36, 37 and 39.
    for (int position : {35, 36, 37, 39}) {
        // The name is taken from the case itself. Renaming the check both there and in case 32
        // keeps this passing, while renaming it in just one of them fails.
        const std::string name = cases[position - 1]["tests"][0];
        EXPECT_EQ(positions_of[name], (std::vector<int>{32, position})) << name;
    }
    // Case 13 is covered by a check of its own name.
    EXPECT_EQ(cases[12]["tests"][0], cases[12]["id"]);
}

// Full text of a selected case, including the scenario, which the other tests check only for type,
// size and punctuation. The raw strings in the table join into one text without the line breaks
// between them.
struct GoldenCase {
    int position;
    const char* compact;
};

// Whole cases as compact JSON text: keys in byte order, lists in stored order.
const GoldenCase golden_cases[] = {
    {5,
     R"j({"capability":"reliability.ops",)j"
     R"j("coverage":["?replay=1",)j"
     R"j("confirmCard",)j"
     R"j("confirmExpiry",)j"
     R"j("expires_at_ms",)j"
     R"j("confirm_ttl_seconds",)j"
     R"j("exec_confirmed",)j"
     R"j("stale_allow_rejected",)j"
     R"j("verify",)j"
     R"j("rollback",)j"
     R"j("Chrome/CDP",)j"
     R"j("screenshot evidence"],)j"
     R"j("id":"ui_confirm_allow_flow",)j"
     R"j("level":"replay",)j"
     R"j("scenario":"UI 普通回复与危险确认->允许->执行结果主路径,并阻断过期确认卡",)j"
     R"j("tests":["npm run replay:ui",)j"
     R"j("ui_browser_replay_is_registered",)j"
     R"j("confirm_actions_expire_and_backend_rejects_stale_allow"]})j"},
    {17,
     R"j({"capability":"reliability.ops",)j"
     R"j("coverage":["command_canonicalization",)j"
     R"j("tokenized_policy",)j"
     R"j("prefix_policy",)j"
     R"j("allow",)j"
     R"j("deny",)j"
     R"j("ask_user",)j"
     R"j("approved_prefix_cache",)j"
     R"j("kelo.policy_review.v1",)j"
     R"j("llm_guardian",)j"
     R"j("provider_fallback_chain",)j"
     R"j("provider_attempts_trace",)j"
     R"j("hard_deny_preempts_llm",)j"
     R"j("timeout_fallback"],)j"
     R"j("id":"runtime_exec_policy_review",)j"
     R"j("level":"automated",)j"
     R"j("scenario":"命令执行前必须经过 tokenized canonicalize/prefix allow-deny-ask 策略和 policy_review 严格 JSON;Ask 区间起 LLM guardian,active provider 优先/fallback 链可观测,hard_deny 不可翻案,超时/全链失败降级 ask_user",)j"
     R"j("tests":["exec_policy_review_allows_denies_asks_and_caches_prefixes",)j"
     R"j("llm_guardian_provider_chain_falls_back_after_provider_error",)j"
     R"j("llm_guardian_full_chain_failure_falls_back_to_ask_user",)j"
     R"j("llm_guardian_timeout_falls_back_to_ask_user",)j"
     R"j("exec_policy_tokenized_matching_blocks_bypass_variants",)j"
     R"j("run_shell_tool_routes_through_policy_review_and_sandbox"]})j"},
    {19,
     R"j({"capability":"reliability.ops",)j"
     R"j("coverage":["mcp.json",)j"
     R"j("stdio_transport",)j"
     R"j("initialize",)j"
     R"j("notifications/initialized",)j"
     R"j("tools/list",)j"
     R"j("tools_cache",)j"
     R"j("tools/call",)j"
     R"j("persistent_session",)j"
     R"j("spawn_once",)j"
     R"j("self_heal_restart",)j"
     R"j("mcp__server__tool",)j"
     R"j("trust_ask",)j"
     R"j("trust_trusted",)j"
     R"j("multi_server_degrade",)j"
     R"j("trace_source",)j"
     R"j("real_server_probe"],)j"
     R"j("id":"runtime_mcp_client_stdio",)j"
     R"j("level":"automated",)j"
     R"j("scenario":"配置 ~/.kelo/mcp.json 后,Kelo 可通过长驻 stdio MCP client 对外部 server 做 initialize/tools.list/tools.call,注入 agent function list 并经 router/policy/trace 纳管;server 进程复用、tools/list 缓存、失效自愈重启;server 子进程沙箱化仍是 TODO",)j"
     R"j("tests":["mcp_config_example_documents_stdio_server_shape",)j"
     R"j("mcp_tools_inject_into_agent_tool_list_and_route_calls",)j"
     R"j("mcp_reuses_session_for_tool_list_and_multiple_calls",)j"
     R"j("mcp_session_self_heals_after_child_process_exit",)j"
     R"j("mcp_ask_trust_requires_confirmation_and_confirmed_call_runs",)j"
     R"j("mcp_multi_server_failure_does_not_block_available_server",)j"
     R"j("mcp_tool_trace_marks_external_server_source",)j"
     R"j("mcp_real_everything_server_probe_lists_and_calls_echo",)j"
     R"j("mcp_real_everything_reuses_single_process_and_reports_timings",)j"
     R"j("mcp_real_everything_side_effect_tool_requires_confirmation_then_runs"]})j"},
    {30,
     R"j({"capability":"personal.pim_memory",)j"
     R"j("coverage":["remember",)j"
     R"j("memory.md",)j"
     R"j("memory_contains"],)j"
     R"j("id":"memory_write_verify",)j"
     R"j("level":"automated",)j"
     R"j("scenario":"长期记忆写入后必须读回验证",)j"
     R"j("tests":["remember_writes_and_verifies_memory"]})j"},
    {32,
     R"j({"capability":"code.edit_agent",)j"
     R"j("coverage":["read_file",)j"
     R"j("find_files",)j"
     R"j("code_workspace_scan",)j"
     R"j("code_change_plan",)j"
     R"j("code_diff_preview",)j"
     R"j("code_patch_batch_preview",)j"
     R"j("code_patch",)j"
     R"j("code_patch_batch",)j"
     R"j("test_plan",)j"
     R"j("run_tests",)j"
     R"j("code_repair_plan",)j"
     R"j("code_report",)j"
     R"j("run_shell",)j"
     R"j("cargo test",)j"
     R"j("npm run replay:ui"],)j"
     R"j("id":"code_edit_agent_minimum",)j"
     R"j("level":"automated",)j"
     R"j("scenario":"代码任务必须遵循 read/search -> diff preview -> code_patch -> test_plan/run_tests -> code_report,并尊重危险门控与 rollback",)j"
     R"j("tests":["code_workspace_scan_orients_real_project",)j"
     R"j("code_change_plan_blocks_missing_and_outside_files",)j"
     R"j("code_patch_batch_transaction_previews_and_applies_all_files",)j"
     R"j("code_repair_plan_drives_failing_test_to_verified_report",)j"
     R"j("code_patch_applies_unique_text_with_backup_and_rollback",)j"
     R"j("code_diff_preview_and_test_plan_are_read_only",)j"
     R"j("run_tests_executes_only_allowed_test_commands",)j"
     R"j("code_report_summarizes_test_status_and_repair_hint",)j"
     R"j("gold_registry_covers_table_stakes_capabilities"]})j"},
};

// Fixes the order inside the lists and the exact wording, which a swap of equal-sized entries
// would otherwise slip past. A deliberate rewording of one of the five cases has to be copied into
// its golden text.
TEST(GoldCaseCatalogue, WholeCasesMatchByteForByte) {
    const Json cases = gold_case_catalogue();
    // Guards the lookups below, the highest of which is position 32.
    ASSERT_EQ(cases.size(), 41u);
    for (const GoldenCase& golden : golden_cases) {
        SCOPED_TRACE(golden.position);
        EXPECT_EQ(to_compact(cases[golden.position - 1]), golden.compact);
    }
}

// The comma ， in the first sample has to be found, while the ASCII colon and the enumeration comma
// 、 in the second have to pass. The latter is accepted because it is given as the second argument.
TEST(GoldCaseCatalogue, TextsKeepAsciiPunctuationBetweenChineseWords) {
    // The check must see a full-width mark, or passing it would prove nothing.
    ASSERT_EQ(testing::first_foreign_char("失败，停止", U"、"), U'，');
    ASSERT_EQ(testing::first_foreign_char("失败:停止、重试", U"、"), std::nullopt);
    for (const std::string& text : testing::all_texts(gold_case_catalogue())) {
        const std::optional<char32_t> foreign = testing::first_foreign_char(text, U"、");
        // Prints the code point in hexadecimal, so ， would appear as U+ff0c.
        EXPECT_EQ(foreign, std::nullopt) << text << " holds U+" << std::hex << static_cast<uint32_t>(foreign.value_or(0));
    }
}

// Checks the link between the two catalogues in both directions: each case names an existing area,
// and the areas that no case names are exactly the expected set. Adding an area without a case, or
// a first case for media.playback, therefore fails until that set is changed.
TEST(GoldCaseCatalogue, EveryCaseNamesAnAreaOfTheCapabilityCatalogue) {
    std::set<std::string> areas;
    for (const Json& area : capability_catalogue()) areas.insert(area["capability"].get<std::string>());
    std::set<std::string> named;
    for (const Json& item : gold_case_catalogue()) {
        const std::string capability = item["capability"];
        EXPECT_TRUE(areas.count(capability)) << item["id"] << " names " << capability;
        named.insert(capability);
    }
    // Media playback is the one area no case guards.
    std::set<std::string> unguarded;
    // Takes the named areas away from all areas. The cases use nine of the ten ids, which leaves
    // one.
    for (const std::string& area : areas) {
        if (!named.count(area)) unguarded.insert(area);
    }
    EXPECT_EQ(unguarded, (std::set<std::string>{"media.playback"}));
}

// Edits one result, including an id, two lists and the number of cases, and checks that a later
// call still equals the untouched second copy.
TEST(GoldCaseCatalogue, EveryCallBuildsAnEqualFreshList) {
    Json first = gold_case_catalogue();
    const Json second = gold_case_catalogue();
    EXPECT_EQ(first, second);
    first[13]["id"] = "changed";
    first[0]["coverage"].push_back("extra");
    first[40]["tests"].clear();
    // Done last, because it leaves 40 cases and index 40 would no longer exist.
    first.erase(first.begin() + 5);
    const Json third = gold_case_catalogue();
    EXPECT_EQ(third, second);
    EXPECT_EQ(third.size(), 41u);
    // Index 13 is case 14. Its id was overwritten in first, and the erase moved that case to index
    // 12, so finding the stored id here shows that neither change carried over.
    EXPECT_EQ(third[13]["id"], "repair_loop_brake");
}

} // namespace
} // namespace kelo
