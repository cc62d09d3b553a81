// data/deliver_contract.golden.txt was written by a separate script from the
// golden texts and the two fixture files beside it, with its own reading of
// the memory and delivery log rules and Python's JSON printer.
#include "agent/deliver_contract.h"

#include <gtest/gtest.h>

#include "agent/deliver_texts.h"
#include "common/files.h"
#include "common/text.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

namespace texts = deliver_texts;

// A failed read is reported with EXPECT, because ASSERT can't be used in a function that returns a
// value. The caller then gets an empty string and goes on.
std::string data_file(std::string_view name) {
    Result<std::string> text = read_file(std::string(KELO_SOURCE_DIR) + "/tests/agent/data/" + std::string(name));
    EXPECT_TRUE(text.ok()) << name;
    return text.ok() ? text.value() : std::string();
}

TEST(DeliverContract, WholeTextFromMemoryAndDeliveryLog) {
    testing::TempHome home;
    home.write(".kelo/memory.md", data_file("contract_memory.md"));
    home.write(".kelo/deliveries.jsonl", data_file("contract_deliveries.jsonl"));
    std::string expected = data_file("deliver_contract.golden.txt");
    // The golden file ends with a line break that the contract doesn't have. The ASSERT ensures
    // that pop_back removes just that, and that it never runs on the empty string a failed read
    // leaves, which would be undefined.
    ASSERT_TRUE(expected.ends_with('\n'));
    expected.pop_back();
    // The clock is passed in as a fixed text, since a contract that states the real time could
    // never match a stored file.
    EXPECT_EQ(build_office_quality_contract("把上一版今日柴油价格报告修改一下,数据不对,要 PDF",
                                            [] { return std::string("2025-03-04 09:30:00"); }),
              expected);
}

// The body under a heading: up to the next blank line that starts a heading or the rule.
std::string section(const std::string& contract, std::string_view heading) {
    // The heading must be followed directly by a line break to count. "(missing)" differs from
    // "none", so callers can tell an absent heading from an empty section.
    const size_t start = contract.find(std::string(heading) + "\n");
    if (start == std::string::npos) return "(missing)";
    const size_t body = start + heading.size() + 1;
    // For "H\nnone\n\nR" and heading "H", body is 2 and end is 6, which gives "none". With no
    // blank line left, end is npos, and substr cuts the oversized count at the end of the text.
    const size_t end = contract.find("\n\n", body);
    return contract.substr(body, end - body);
}

TEST(DeliverContract, SectionsFollowTheGoalAndTheFiles) {
    struct Case {
        const char* desc;
        std::string_view goal;
        bool log;
        bool memory;
        // Which of freshness, customer memory, revision, failed hold a record.
        bool freshness, customer, revision, failed;
    };
    // The two logged cases without a time word show the split: a revision word fills only the
    // revision section, while a stale complaint fills freshness and failed delivery but not
    // revision.
    const Case cases[] = {
        {"office goal, empty home", "写一份周报", false, false, false, false, false, false},
        {"office preferences are always added", "写一份周报", false, true, false, true, false, false},
        {"no revision word: previous delivery stays out", "写一份周报", true, false, false, false, false, false},
        {"revision word with an empty log", "修改周报", false, false, false, false, false, false},
        {"revision word with a log", "修改周报", true, false, false, false, true, false},
        {"time-sensitive office goal", "今日油价报告", false, false, true, false, false, false},
        {"stale complaint on an office goal, no log", "报告数据不对", false, false, true, false, false, false},
        {"stale complaint with a log", "报告数据不对", true, false, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        if (c.log) home.write(".kelo/deliveries.jsonl", "{\"artifact\":\"/srv/v1\"}\n");
        if (c.memory) home.write(".kelo/memory.md", "- 周报用模板\n");
        const std::string contract = build_office_quality_contract(c.goal);
        ASSERT_TRUE(contract.starts_with(std::string(c.goal) + "\n\n" + std::string(texts::contract_heading_profile)));
        EXPECT_TRUE(contract.ends_with("\n\n" + std::string(texts::contract_execution_rule)));
        EXPECT_NE(section(contract, texts::contract_heading_profile), "none");
        const std::pair<std::string_view, bool> expected[] = {
            {texts::contract_heading_freshness, c.freshness},
            {texts::contract_heading_customer_memory, c.customer},
            {texts::contract_heading_revision, c.revision},
            {texts::contract_heading_failed_delivery, c.failed},
        };
        for (const auto& [heading, present] : expected) {
            SCOPED_TRACE(heading);
            const std::string body = section(contract, heading);
            // A section without a record still stands in the contract and reads "none". The check
            // below is needed as well, because "(missing)" also differs from "none" and would pass
            // here as a filled section.
            EXPECT_EQ(body != "none", present) << body;
            EXPECT_NE(body, "(missing)");
        }
    }
}

TEST(DeliverContract, GoalWithoutProfileComesBackUnchanged) {
    testing::TempHome home;
    home.write(".kelo/memory.md", "- 周报用模板\n");
    // The memory file holds an office preference, yet it brings no contract by itself. The first
    // goal keeps its outer blanks, so the text must come back untrimmed.
    for (std::string_view goal : {"  帮我查下天气 \n", "", "数据不对"}) {
        SCOPED_TRACE(goal);
        EXPECT_EQ(build_office_quality_contract(goal), goal);
    }
    // A stale complaint after a delivery takes the correction profile.
    home.write(".kelo/deliveries.jsonl", "{\"artifact\":\"/srv/v1\"}\n");
    // The same goal came back unchanged in the loop above, so the log line written in between is
    // what makes the difference.
    const std::string contract = build_office_quality_contract("数据不对");
    EXPECT_NE(section(contract, texts::contract_heading_profile).find(texts::correction_quality_bar), std::string::npos);
}

} // namespace
} // namespace kelo
