// The rule message the live web preflight appends, checked against the
// local time: the time it states lies in the window, and the whole message
// is the rule for that time.
#pragma once

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/date_window.h"

namespace kelo::testing {

::testing::AssertionResult is_live_web_rule_of_window(const Json& message, const DateWindow& window);

} // namespace kelo::testing
