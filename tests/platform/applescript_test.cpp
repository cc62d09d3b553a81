// This edition has no AppleScript: asking starts no program at all, not even
// an osascript that happens to be on PATH.
#include "platform/applescript.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/date_text.h"
#include "support/fake_path.h"

namespace kelo {
namespace {

TEST(RunOsascript, AnswersNothingAndStartsNothing) {
    testing::FakePath fake;
    fake.add_recorder("osascript", "echo 'Tuesday, 2 January 2024 at 10:00:00'");
    for (const char* script : {"get (current date) as string",
                               "tell application \"System Events\" to (exists process \"Google Chrome\")"}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(run_osascript(script), "");
    }
    // The date of records does not ask it either.
    EXPECT_NE(date_text(), "Tuesday, 2 January 2024 at 10:00:00");
    EXPECT_TRUE(fake.calls("osascript").empty());
}

} // namespace
} // namespace kelo
