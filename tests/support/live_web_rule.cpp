/*
 * Cuts the stated time out of the message, checks it against the window, then builds the whole
 * expected message from that same time, so the comparison does not depend on a second clock
 * reading.
 */
#include "support/live_web_rule.h"

#include <string>

#include "agent/preflights.h"

namespace kelo::testing {

::testing::AssertionResult is_live_web_rule_of_window(const Json& message, const DateWindow& window) {
    const std::string rule = message.value("content", "");
    const std::string head = "# live web preflight 已执行\n当前时间:";
    if (!rule.starts_with(head)) return ::testing::AssertionFailure() << "no live web rule: " << rule;
    // The sample date serves only for its length, 19 characters.
    const std::string time = rule.substr(head.size(), std::string("2030-01-02 07:30:00").size());
    if (::testing::AssertionResult held = window.holds(time); !held) return held;
    const Json expected = {{"content", live_web_rule(time)}, {"role", "user"}};
    if (message != expected) return ::testing::AssertionFailure() << message.dump() << "\nis not\n" << expected.dump();
    return ::testing::AssertionSuccess();
}

} // namespace kelo::testing
