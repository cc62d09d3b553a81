// The real headless server in setups people have that tests seldom make: a
// home folder that is the root, data files that are links into another
// folder, standard descriptors that are closed at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/fake_provider.h"
#include "support/headless_process.h"
#include "support/temp_home.h"
#include "support/writable_root.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using testing::text_event;

std::string answered_session(const Json& response) {
    EXPECT_TRUE(response.contains("result")) << to_compact(response);
    if (!response.contains("result")) return "";
    EXPECT_EQ(response["result"]["ok"], true) << to_compact(response);
    return response["result"].value("session_id", "");
}

// HOME=/ is common in containers for a user without a passwd entry. Before,
// every "/" in a stored text became "~": "https:~~example.com~a".
TEST(HeadlessOddSetups, ARootHomeKeepsEverySlashOfTheRecords) {
    const testing::TempHome home;
    Result<testing::WritableRoot> root = testing::WritableRoot::make(home.path() + "/layers");
    if (!root) GTEST_SKIP() << "needs a mount namespace with an overlay over /: " << root.error().text;
    testing::FakeProvider provider;
    provider.answer({text_event("see https://example.com/a")});
    testing::HeadlessProcess server(testing::k_headless_arguments, {{"HOME", "/"}}, root->launcher());
    const std::string session =
        answered_session(server.call({{"id", 1}, {"method", "thread.run"}, {"params", {{"prompt", "open https://example.com/a"}}}}, 30s));
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(server.finish());
    for (const std::string& file : {"/.kelo/sessions/" + session + ".jsonl", std::string("/.kelo/trace.jsonl"),
                                    std::string("/.kelo/tasks/latest.json")}) {
        SCOPED_TRACE(file);
        const Result<std::string> content = read_file(root->written(file));
        ASSERT_TRUE(content.ok()) << content.error().text;
        EXPECT_TRUE(contains(*content, "https://example.com/a")) << content->substr(0, 600);
        EXPECT_FALSE(contains(*content, "https:~")) << content->substr(0, 600);
    }
}

} // namespace
} // namespace kelo
