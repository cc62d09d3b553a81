/*
 * Runs a headless server within a temporary home and sends it one tools.list request. The answer
 * must repeat the id, ignore the unknown parameter and list exactly what
 * builtin_tool_definitions() returns in this process.
 */
#include <gtest/gtest.h>

#include "runtime/app_server.h"
#include "support/headless_process.h"
#include "support/temp_home.h"
#include "tools/tool_catalogue.h"

namespace kelo {
namespace {

TEST(HeadlessToolsList, AnswersTheBuiltInCatalogueWithoutMcpServers) {
    testing::TempHome home;
    testing::HeadlessProcess server;
    const Json response = server.call({{"id", 3}, {"method", "tools.list"}, {"params", {{"ignored", true}}}});
    EXPECT_EQ(response["id"], 3);
    EXPECT_EQ(response["result"]["schema"], "kelo.headless.tools.v1");
    EXPECT_EQ(response["result"]["tools"], builtin_tool_definitions());
}

} // namespace
} // namespace kelo
