/*
 * Checks what the delivery builders draw from two files in the home directory: office preferences
 * from .kelo/memory.md and an earlier delivery from .kelo/deliveries.jsonl. The builders take no
 * path, so each test sets up a temporary home and writes the files before it calls them. They
 * return an empty optional when there is nothing to report, which is why presence is checked
 * before any field is read.
 */
#include "agent/deliver_memory.h"

#include <gtest/gtest.h>

#include "agent/deliver_texts.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

namespace texts = deliver_texts;

TEST(DeliverMemory, CustomerMemoryPicksOfficeLines) {
    struct Case {
        const char* desc;
        std::string memory;
        std::vector<std::string> items;
    };
    std::string thirteen;
    std::vector<std::string> twelve;
    // Thirteen matching lines go in and the first twelve are expected back, so the cap drops the
    // end of the file, here 第13条.
    for (int i = 1; i <= 13; ++i) {
        thirteen += "- 周报第" + std::to_string(i) + "条\n";
        if (i <= 12) twelve.push_back("周报第" + std::to_string(i) + "条");
    }
    const Case cases[] = {
        {"dash stripped, second line no keyword", "- 汇报材料用 PPT,16:9\n- 喜欢猫\n", {"汇报材料用 PPT,16:9"}},
        {"thirteen office lines keep twelve", thirteen, twelve},
        {"WordPress holds word; case kept", "  站点用 WordPress  \n", {"站点用 WordPress"}},
        {"dashes stripped again and again", "- - 周报模板\r\n", {"周报模板"}},
        {"a bare dash line and blank lines are skipped", "-\n- \n\n   \n客户是铁路局\n", {"客户是铁路局"}},
        {"no office line", "喜欢猫\n- 住在海边\n", {}},
        {"missing file reads as empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        // An empty text writes no file at all, which is how the last case gets its missing file.
        if (!c.memory.empty()) home.write(".kelo/memory.md", c.memory);
        const std::optional<Json> memory = build_office_customer_memory();
        // No matching line means no value, not a record with an empty list.
        ASSERT_EQ(memory.has_value(), !c.items.empty());
        if (memory) {
            EXPECT_EQ(memory->at("items"), Json(c.items));
        }
    }
}

TEST(DeliverMemory, CustomerMemoryIsRedacted) {
    testing::TempHome home;
    home.write(".kelo/memory.md", "- 模板放在 " + home.path() + "/模板/周报.docx\n- 公司 " + std::string(600, 'x') + "\n");
    const std::optional<Json> memory = build_office_customer_memory();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->at("items").at(0), "模板放在 ~/模板/周报.docx");
    // The limit counts characters, not bytes: 公司 and the blank are 3, and 497 more make 500. The
    // marker is added on top of that.
    EXPECT_EQ(memory->at("items").at(1), "公司 " + std::string(497, 'x') + "...(truncated)");
}

TEST(DeliverMemory, RepairRecordsNeedAStaleComplaintAndAnEarlierDelivery) {
    testing::TempHome home;
    constexpr std::string_view complaint = "上次的报告数据不对";
    EXPECT_FALSE(build_failed_delivery_context(complaint));
    EXPECT_FALSE(build_correction_profile(complaint));

    home.write(".kelo/deliveries.jsonl",
               R"({"artifact":"/srv/报告.docx","goal":"今日油价报告","schema":"old","verified":{"ok":false}})" "\n");
    const std::optional<Json> failed = build_failed_delivery_context(complaint);
    ASSERT_TRUE(failed);
    // The whole object is compared, so an extra field would fail too. The artifact and verified
    // values carry over, goal becomes previous_goal, and the logged schema "old" gives way to the
    // record's own.
    EXPECT_EQ(*failed, (Json{{"artifact", "/srv/报告.docx"},
                             {"failure_class", texts::failed_failure_class},
                             {"previous_goal", "今日油价报告"},
                             {"repair_rule", texts::failed_repair_rule},
                             {"rule", texts::revision_rule},
                             {"schema", texts::failed_schema},
                             {"status", "needs_repair"},
                             {"verified", {{"ok", false}}}}));
    const std::optional<Json> correction = build_correction_profile(complaint);
    ASSERT_TRUE(correction);
    EXPECT_EQ(correction->at("formats"), Json({"docx", "pdf", "xlsx"}));

    // A revision request without a stale-data word repairs nothing.
    EXPECT_FALSE(build_failed_delivery_context("把上一版改成蓝色风格"));
    // The log is still in place here, so only the wording of the request keeps both records away.
    EXPECT_FALSE(build_correction_profile("把上一版改成蓝色风格"));
}

} // namespace
} // namespace kelo
