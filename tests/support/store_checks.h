// What the tests of the session store under faults check once the fault is
// gone, against the real headless program: every stored file parses, every
// session with a message is listed once, and a turn in each of them sends
// the model a well-formed history.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/temp_home.h"

namespace kelo::testing {

// HOME/.kelo/sessions.
std::string sessions_of(const TempHome& home);

// A thread.run with `params`, answered within `limit`.
Json run_turn(HeadlessProcess& server, Json params, int id = 1,
              std::chrono::milliseconds limit = std::chrono::seconds(30));
// The session a thread.run answered (the test fails without one).
std::string answered_session(const Json& response);

// Each assistant message that asks for calls is followed right after by a
// tool message for each of its call ids.
::testing::AssertionResult well_formed(const Json& messages);

// The whole store, once the fault is gone (see above); `provider` answers
// the turns.
void expect_whole_store(const TempHome& home, FakeProvider& provider);

} // namespace kelo::testing
