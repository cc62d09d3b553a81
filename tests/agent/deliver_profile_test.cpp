/*
 * Checks how the words of a goal select output formats and a brief time window. In the first test
 * each table row feeds one goal to the office builder and compares the format list, and the brief
 * profile nested beside it, with the row. The second test calls the brief builder directly, with
 * no office profile around it.
 */
#include "agent/deliver_profile.h"

#include <gtest/gtest.h>

#include "agent/deliver_texts.h"

namespace kelo {
namespace {

namespace texts = deliver_texts;

struct ProfileCase {
    const char* desc;
    std::string_view goal;
    // Empty: no office profile.
    std::vector<std::string> formats;
    // Empty: no brief profile inside it.
    std::string_view window;
};

TEST(DeliverProfile, FormatsAndBriefWindowFollowTheGoalsWords) {
    const ProfileCase cases[] = {
        {"PPT in capitals with 汇报", "给领导的PPT汇报", {"pdf", "pptx"}, ""},
        {"excel with 台账", "excel 台账", {"xlsx"}, ""},
        {"合同 with 台账 is only a ledger", "合同台账", {"xlsx"}, ""},
        {"合同 alone", "起草一份合同", {"docx", "pdf"}, ""},
        {"会议纪要 alone", "会议纪要", {"docx"}, ""},
        {"幻灯片 is no gate word", "做个幻灯片", {}, ""},
        {"演示 is no gate word", "演示一下", {}, ""},
        {"早报 alone has no gate word", "今天的早报", {}, ""},
        {"早报 with pdf", "早报 pdf", {"pdf"}, texts::brief_time_windows[0].window},
        {"excel with daily makes a pdf", "excel daily", {"pdf", "xlsx"}, texts::brief_open_time_window},
        {"早报 and 晚报 take the morning window", "早报和晚报 pdf", {"pdf"}, texts::brief_time_windows[0].window},
        {"晨报", "晨报 PDF", {"pdf"}, texts::brief_time_windows[1].window},
        {"晚报", "晚报 PDF", {"pdf"}, texts::brief_time_windows[2].window},
        {"daily with 简报", "daily 简报 word", {"docx", "pdf"}, texts::brief_open_time_window},
        {"capital Word and PDF, repeats dropped", "Word 和 PDF 和 pdf", {"docx", "pdf"}, ""},
        {"word inside a longer Latin word", "keywords", {"docx"}, ""},
        {"full-width Latin never equals a word", "ＰＤＦ", {}, ""},
        {"every format, sorted", "pptx xlsx docx pdf", {"docx", "pdf", "pptx", "xlsx"}, ""},
        {"blanks only", "  \t ", {}, ""},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::optional<Json> profile = build_office_deliverable_profile(c.goal);
        // A row without formats expects no profile at all, never a profile with an empty list.
        // ASSERT leaves the test here on a mismatch, because the lookups below need a profile to
        // read.
        ASSERT_EQ(profile.has_value(), !c.formats.empty());
        if (!profile) continue;
        // Array equality depends on order, so rows list formats sorted and without repeats: "Word
        // 和 PDF 和 pdf" gives docx, then pdf.
        EXPECT_EQ(profile->at("formats"), Json(c.formats));
        if (c.window.empty()) {
            // The key must be present and hold null, since at() throws on a missing key.
            EXPECT_TRUE(profile->at("brief_profile").is_null());
        } else {
            EXPECT_EQ(profile->at("brief_profile").at("time_window"), c.window);
        }
    }
}

TEST(DeliverProfile, BriefProfileStandsAloneToo) {
    EXPECT_FALSE(build_brief_delivery_profile("   "));
    EXPECT_FALSE(build_brief_delivery_profile("周报"));
    const std::optional<Json> brief = build_brief_delivery_profile(" Daily ");
    ASSERT_TRUE(brief);
    EXPECT_EQ(brief->at("time_window"), texts::brief_open_time_window);
    // Two calls with one goal must agree, so nothing that changes between calls, such as a clock
    // reading, may enter the result.
    EXPECT_EQ(build_brief_delivery_profile("今天的早报"), build_brief_delivery_profile("今天的早报"));
}

} // namespace
} // namespace kelo
