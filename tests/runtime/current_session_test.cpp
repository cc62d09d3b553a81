#include "runtime/current_session.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

TEST(CurrentSession, StartsWithoutOneAndKeepsTheIdItMakes) {
    testing::TempHome home;
    SessionStore store;
    CurrentSession session(store);
    EXPECT_FALSE(session.has_id());
    const std::string made = session.id();
    EXPECT_TRUE(made.starts_with("session-"));
    EXPECT_EQ(session.id(), made);
    // A made id names nothing on disk until its first turn is stored.
    EXPECT_FALSE(path_exists(sessions_folder()));

    session.set("");
    const std::string remade = session.id();
    EXPECT_NE(remade, made);

    const std::string started = session.start_new();
    EXPECT_EQ(session.id(), started);
    EXPECT_NE(started, remade);
    EXPECT_TRUE(store.read_index()["sessions"][0]["id"] == started);
}

// A turn the store moved to a free id takes its conversation along, unless
// the conversation has left that session meanwhile (a new one, a resume).
TEST(CurrentSession, FollowsATurnMovedToAFreeIdWhileStillOnIt) {
    testing::TempHome home;
    SessionStore store;
    struct Case {
        const char* desc;
        std::string current;
        std::string expected;
    };
    const Case cases[] = {
        {"still on the made id", "made", "stored"},
        {"on another session by then", "resumed", "resumed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        CurrentSession session(store);
        session.set(c.current);
        session.stored("made", "stored");
        EXPECT_EQ(session.id(), c.expected);
    }
}

} // namespace
} // namespace kelo
