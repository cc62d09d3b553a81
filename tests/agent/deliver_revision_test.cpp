/*
 * Checks how the context for a revision is read back from the delivery log in the home folder. The
 * builder takes no path and finds the log through the environment, so each test sets up a
 * temporary home before calling it. The first test varies the log's content, the second the
 * presence of the log and of the home variables.
 */
#include "agent/deliver_revision.h"

#include <gtest/gtest.h>

#include "agent/deliver_texts.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

namespace texts = deliver_texts;

// An artifact counts only as text that is not blank after trimming: "  /srv/v1 " becomes
// "/srv/v1", while " " and the number 3 are passed over. A goal of another type, such as 7,
// becomes an empty previous goal.
TEST(DeliverRevision, NewestLineThatNamesAnArtifactWins) {
    struct Case {
        const char* desc;
        std::string log;
        // Json null: no context.
        Json expected;
    };
    const Json verified = {{"info", "已验证存在:文件夹"}, {"kind", "path"}, {"ok", true}, {"path", "/srv/v1"}};
    const Case cases[] = {
        {"empty log", "", nullptr},
        {"last line broken JSON",
         "{\"artifact\":\"/srv/v1\",\"goal\":\"初版\",\"verified\":" + verified.dump() + "}\n{\"artifact\":\"/srv/v2\"",
         {{"artifact", "/srv/v1"}, {"previous_goal", "初版"}, {"verified", verified}}},
        {"newest without artifact is passed over, artifact trimmed",
         "{\"artifact\":\"  /srv/v1 \",\"goal\":\"初版\"}\n{\"artifact\":\" \",\"goal\":\"次版\"}\n{\"artifact\":3}\n",
         {{"artifact", "/srv/v1"}, {"previous_goal", "初版"}, {"verified", nullptr}}},
        {"CRLF lines, no goal, verified of any type",
         "{\"artifact\":\"/srv/old\"}\r\n{\"artifact\":\"/srv/v3\",\"goal\":7,\"verified\":[1]}\r\n",
         {{"artifact", "/srv/v3"}, {"previous_goal", ""}, {"verified", {1}}}},
        {"a final line without a line feed counts", "{\"artifact\":\"/srv/a\"}\n\n  \n{\"artifact\":\"/srv/b\"}",
         {{"artifact", "/srv/b"}, {"previous_goal", ""}, {"verified", nullptr}}},
        {"records that are no objects", "[1]\n\"x\"\nnull\n", nullptr},
        {"a record that is not UTF-8", "{\"artifact\":\"/srv/\xff\"}\n", nullptr},
        // A killed writer's line, cut inside a character, costs only itself.
        {"a newest line cut inside a character", "{\"artifact\":\"/srv/v1\"}\n{\"artifact\":\"/srv/\xe6\x96",
         {{"artifact", "/srv/v1"}, {"previous_goal", ""}, {"verified", nullptr}}},
        {"a cut line before the newest", "{\"artifact\":\"/srv/\xe6\x96\n{\"artifact\":\"/srv/v2\"}\n",
         {{"artifact", "/srv/v2"}, {"previous_goal", ""}, {"verified", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        home.write(".kelo/deliveries.jsonl", c.log);
        const std::optional<Json> context = build_revision_context();
        ASSERT_EQ(context.has_value(), !c.expected.is_null());
        if (!context) continue;
        // The rows leave out the two constant texts, which are added here, so the comparison
        // covers the whole object and an extra key would fail it.
        Json expected = c.expected;
        expected["rule"] = texts::revision_rule;
        expected["schema"] = texts::revision_schema;
        EXPECT_EQ(*context, expected);
    }
}

TEST(DeliverRevision, NoHomeOrNoLogGivesNothing) {
    testing::TempHome home;
    EXPECT_FALSE(build_revision_context());
    home.write(".kelo/deliveries.jsonl", "{\"artifact\":\"/srv/a\"}\n");
    // Proves that this log is readable while HOME is set, so the refusal below comes from the
    // missing variable and not from the file.
    ASSERT_TRUE(build_revision_context());
    // USERPROFILE stands in for a missing HOME.
    {
        testing::ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_FALSE(build_revision_context());
        testing::ScopedEnv profile("USERPROFILE", home.path());
        EXPECT_TRUE(build_revision_context());
    }
}

} // namespace
} // namespace kelo
