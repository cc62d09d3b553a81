// The capability catalogue and the tool catalogue describe one set of tools;
// a tool added to or dropped from either must show up here.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/capability_catalogue.h"
#include "tools/tool_catalogue.h"

namespace kelo {
namespace {

TEST(CatalogueTools, CapabilityToolsAreExactlyTheBuiltInTools) {
    std::set<std::string> built_in;
    for (const Json& definition : builtin_tool_definitions())
        built_in.insert(definition["function"]["name"].get<std::string>());

    std::set<std::string> named;
    for (const Json& area : capability_catalogue())
        for (const Json& tool : area["tools"]) named.insert(tool.get<std::string>());

    for (const std::string& name : built_in) EXPECT_TRUE(named.count(name)) << name << " has no capability area";
    for (const std::string& name : named) EXPECT_TRUE(built_in.count(name)) << name << " is not a built-in tool";
    EXPECT_EQ(built_in.size(), 46u);
}

} // namespace
} // namespace kelo
