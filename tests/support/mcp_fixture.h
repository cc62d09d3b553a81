// The base of the tests that talk to the scripted MCP server: a private
// HOME, the file in which the server records what it received, and no
// server left running after a test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "tools/mcp_session.h"

namespace kelo::testing {

class McpFixture : public ::testing::Test {
protected:
    void TearDown() override { shutdown_mcp_servers(); }

    std::string received_path() const { return home.path() + "/received.jsonl"; }

    TempHome home;
};

} // namespace kelo::testing
