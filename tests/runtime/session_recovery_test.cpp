/*
 * Pins what can be told of a session from its rollout alone: the first prompt, the number of turns
 * and a date. Each test writes rollouts under a temporary home, then asks rollout_facts about one
 * of them or rebuilt_sessions about the whole folder. Three outcomes are kept apart: facts, no
 * facts for a file without a record, and an error for one that cannot be read.
 */
#include "runtime/session_recovery.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "runtime/session.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// An empty turn id leaves the member out altogether, which is not the same as storing an empty
// string.
std::string line(std::string_view turn_id, std::string_view role, std::string_view content) {
    Json record = {{"message", {{"content", content}, {"role", role}}}, {"role", role}, {"seq", 1}};
    if (!turn_id.empty()) record["turn_id"] = turn_id;
    return to_compact(record) + "\n";
}

TEST(SessionRecovery, ARolloutTellsItsTurnsAndFirstPrompt) {
    struct Case {
        const char* desc;
        std::string rollout;
        std::optional<std::string> first_prompt;
        uint64_t turns;
    };
    // Turns are runs of neighbouring lines with one turn id: t1, then t2 twice, then t1 makes
    // three, though two ids occur. A cut line between two t1 lines does not split their run.
    const Case cases[] = {
        {"one turn", line("t1", "system", "s") + line("t1", "user", "  hello\nthere ") + line("t1", "assistant", "a"),
         "hello there", 1},
        {"a run of lines per append, a turn id coming back counts again",
         line("t1", "user", "q") + line("t2", "user", "r") + line("t2", "assistant", "b") + line("t1", "user", "s"), "q",
         3},
        {"cut and blank lines are passed over",
         line("t1", "system", "s") + "{\"message\":{\"con\n\n" + line("t1", "user", "q") + line("t2", "user", "r"), "q",
         2},
        {"no user message, lines without a turn id", line("", "system", "s") + line("", "assistant", "a"), std::nullopt,
         0},
    };
    testing::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        home.write(".kelo/sessions/s.jsonl", c.rollout);
        const Result<std::optional<RolloutFacts>> read = rollout_facts("s");
        ASSERT_TRUE(read.ok()) << read.error().text;
        const std::optional<RolloutFacts>& facts = *read;
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->first_prompt, c.first_prompt);
        EXPECT_EQ(facts->turns, c.turns);
        EXPECT_FALSE(facts->date.empty());
    }
    // No line here parses, so the call succeeds without a value, just as it does for a missing
    // file.
    home.write(".kelo/sessions/s.jsonl", "not a record\n{\n");
    EXPECT_EQ(rollout_facts("s").value(), std::nullopt);
    EXPECT_EQ(rollout_facts("missing").value(), std::nullopt);
}

// A rollout that cannot be read is no empty rollout: the rebuilt entries
// are those of the others, and the failure names it.
TEST(SessionRecovery, ARolloutThatCannotBeReadIsNoEmptyOne) {
    testing::TempHome home;
    // Readable rollouts stand on both sides of b by name, so a scan that stopped at the failure
    // would lose one.
    home.write(".kelo/sessions/a.jsonl", line("t", "user", "q"));
    home.write(".kelo/sessions/c.jsonl", line("t", "user", "r"));
    // Something in a rollout's place that no read gets through.
    ASSERT_TRUE(create_directories(home.data_dir() + "/sessions/b.jsonl").ok());
    const Result<std::optional<RolloutFacts>> facts = rollout_facts("b");
    ASSERT_FALSE(facts.ok());
    EXPECT_NE(facts.error().text.find("b.jsonl"), std::string::npos) << facts.error().text;
    const RebuiltSessions rebuilt = rebuilt_sessions("");
    std::vector<std::string> ids;
    for (const SessionEntry& entry : rebuilt.sessions) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
    ASSERT_TRUE(rebuilt.unreadable.has_value());
    EXPECT_NE(rebuilt.unreadable->text.find("b.jsonl"), std::string::npos) << rebuilt.unreadable->text;
}

TEST(SessionRecovery, OnlyRolloutsWithAPlainIdAreIndexed) {
    testing::TempHome home;
    const std::string record = line("t", "user", "q");
    for (const char* name : {"b.jsonl", "a.jsonl", "aa.jsonl", "index.json", "c.jsonl.tmp", "c.jsonl.tmp-1-2", ".jsonl", "...jsonl"}) {
        home.write(std::string(".kelo/sessions/") + name, record);
    }
    std::vector<std::string> ids;
    // The argument names a session to leave out, so b is missing below although its rollout is
    // good. Of the odd names, ".jsonl" leaves an empty id and "...jsonl" leaves "..", neither of
    // them plain.
    const RebuiltSessions rebuilt = rebuilt_sessions("b");
    EXPECT_FALSE(rebuilt.unreadable.has_value());
    for (const SessionEntry& entry : rebuilt.sessions) ids.push_back(entry.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "aa"}));
}

} // namespace
} // namespace kelo
