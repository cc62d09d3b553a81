#include "agent/deliver_freshness.h"

#include <gtest/gtest.h>

#include "agent/deliver_texts.h"
#include "support/fake_path.h"

namespace kelo {
namespace {

namespace texts = deliver_texts;

TEST(DeliverFreshness, ContractComesExactlyForTimeSensitiveOrStaleGoals) {
    struct Case {
        const char* desc;
        std::string_view goal;
        // Empty: no contract.
        std::string_view reason;
    };
    const Case cases[] = {
        {"diesel price report today", "帮我做一份今日柴油价格报告", texts::freshness_reason_time_sensitive},
        {"stale complaint without a time word", "你上次的数据不对", texts::freshness_reason_stale},
        {"stale wins over time-sensitive", "今日油价不准", texts::freshness_reason_stale},
        {"blanks only", " \u3000 ", ""},
        {"weekly report", "帮我写个周报", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::optional<Json> contract = build_freshness_contract(c.goal);
        ASSERT_EQ(contract.has_value(), !c.reason.empty());
        if (!contract) continue;
        EXPECT_EQ(contract->at("reason"), c.reason);
        // The repair rule stands in every contract, also a purely time-sensitive one.
        EXPECT_EQ(contract->at("must").size(), texts::freshness_must.size());
    }
}

TEST(DeliverFreshness, CurrentTimeIsTheDateText) {
    {
        testing::FakePath fakes;
        fakes.add("osascript", "[ \"$1\" = -e ] && [ \"$2\" = 'get (current date) as string' ] && echo ' 2025年3月4日 星期二 09:30:00 '");
        EXPECT_EQ(build_freshness_contract("最新行情")->at("current_time"), "2025年3月4日 星期二 09:30:00");
    }
    testing::FakePath no_osascript;
    no_osascript.add("osascript", "exit 127");
    EXPECT_EQ(build_freshness_contract("最新行情")->at("current_time"), "");
}

} // namespace
} // namespace kelo
