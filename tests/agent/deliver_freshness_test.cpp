#include "agent/deliver_freshness.h"

#include <gtest/gtest.h>

#include "agent/deliver_texts.h"
#include "support/date_window.h"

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
    const std::optional<Json> fixed = build_freshness_contract("最新行情", [] { return std::string("2025-03-04 09:30:00"); });
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->at("current_time"), "2025-03-04 09:30:00");
    // Without a source of its own the contract states the local time now.
    const testing::DateWindow window;
    EXPECT_TRUE(window.holds(build_freshness_contract("最新行情")->at("current_time")));
    // A goal that needs no contract never asks for the time.
    bool asked = false;
    EXPECT_EQ(build_freshness_contract("帮我写个周报", [&asked] {
                  asked = true;
                  return std::string();
              }),
              std::nullopt);
    EXPECT_FALSE(asked);
}

} // namespace
} // namespace kelo
