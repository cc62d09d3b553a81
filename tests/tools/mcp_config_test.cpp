// Reading mcp.json: its two shapes, skipped entries and the server slugs.
#include "tools/mcp_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

// Keeps the order of the list, so a comparison with the result checks the order of the servers
// too.
std::vector<std::string> names_of(const std::vector<McpServerConfig>& servers) {
    std::vector<std::string> names;
    for (const McpServerConfig& server : servers) names.push_back(server.name);
    return names;
}

// Blanks, hyphens and underscores form a gap, while other characters vanish without leaving one:
// "my.server" closes up to "myserver", but "a - b" has one gap of three characters and gives
// "a_b". Gaps at either end are dropped, and a name with nothing left becomes "server". Blanks
// beyond ASCII count as gaps as well, here U+3000, U+00A0 and U+2003.
TEST(McpServerSlug, KeepsAsciiLettersAndDigitsAndOneUnderscorePerGap) {
    struct Case {
        const char* name;
        const char* slug;
    } cases[] = {
        {"My Server", "my_server"},
        {"GitHub-Tools v2", "github_tools_v2"},
        {"a - b", "a_b"},
        {"__x__", "x"},
        {"my.server", "myserver"},
        {"文件服务", "server"},
        {"Ünïcode\u3000Tab\tEnd", "ncode_tab_end"},
        {"a\u00a0\u2003b", "a_b"},
        {"---", "server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mcp_server_slug(c.name), c.slug);
    }
}

// Name and command lose their outer blanks, but an argument keeps its own, as " b " shows. A
// number among the arguments or the env values drops just that member, not the entry. The env
// pairs come out in name order, A before B, although the text has B first.
TEST(McpServerConfigParse, TrimsNamesAndKeepsOnlyWellTypedMembers) {
    const Json entry = parse_json(R"({"name":"  My Server  ","command":" node ",
        "args":["a", 3, " b "], "env":{"B":"2","A":"1","C":3}, "trust":"trusted"})").value();
    const std::optional<McpServerConfig> config = parse_mcp_server(entry);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, "My Server");
    EXPECT_EQ(config->slug, "my_server");
    EXPECT_EQ(config->command, "node");
    EXPECT_EQ(config->args, (std::vector<std::string>{"a", " b "}));
    EXPECT_EQ(config->env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
    EXPECT_EQ(config->trust, "trusted");
}

// Neither case nor blanks are forgiven: "Trusted" and " deny" both fall back to "ask", as do a
// number and a missing member.
TEST(McpServerConfigParse, TrustIsExactAndEverythingElseAsks) {
    struct Case {
        const char* trust_member;  // JSON text of the member, or "" for none
        const char* trust;
    } cases[] = {
        {R"("trusted")", "trusted"}, {R"("deny")", "deny"},   {R"("Trusted")", "ask"},
        {R"("DENY")", "ask"},        {"1", "ask"},            {"", "ask"},
        {R"("ask")", "ask"},         {R"(" deny")", "ask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trust_member);
        std::string text = R"({"name":"s","command":"c")";
        // An empty trust_member adds nothing, so that row parses {"name":"s","command":"c"} with
        // no trust member at all.
        if (*c.trust_member) text += std::string(R"(,"trust":)") + c.trust_member;
        text += "}";
        EXPECT_EQ(parse_mcp_server(parse_json(text).value())->trust, c.trust);
    }
}

TEST(McpServerConfigParse, SkipsEntriesWithoutUsableNameOrCommand) {
    const char* entries[] = {
        R"({"command":"c"})",           R"({"name":"s"})",          R"({"name":7,"command":"c"})",
        R"({"name":"s","command":[]})", R"({"name":"","command":"c"})", R"({"name":" \t ","command":"c"})",
        R"({"name":"s","command":"\u3000"})", R"(["s","c"])", R"("s")",
    };
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        EXPECT_FALSE(parse_mcp_server(parse_json(entry).value()));
    }
}

// Servers keep the order of the file, and an entry with an empty name is skipped without losing
// its neighbours a and b. Unreadable content and a missing file both give an empty list.
TEST(McpServerConfigLoad, ReadsEitherShapeAndNothingElse) {
    struct Case {
        const char* desc;
        const char* content;  // nullptr: no file
        std::vector<std::string> names;
    } cases[] = {
        {"servers array", R"({"other":1,"servers":[{"name":"a","command":"x"},{"name":"","command":"x"},{"name":"b","command":"y"}]})", {"a", "b"}},
        {"top-level array", R"([{"name":"b","command":"y"},{"name":"a","command":"x"}])", {"b", "a"}},
        {"servers keyed by name", R"({"servers":{"a":{"name":"a","command":"x"}}})", {}},
        {"object without servers", R"({"name":"a","command":"x"})", {}},
        {"not JSON", "{servers:", {}},
        {"empty file", "", {}},
        {"no file", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        if (c.content) home.write(".kelo/mcp.json", c.content);
        EXPECT_EQ(names_of(load_mcp_servers()), c.names);
    }
}

// USERPROFILE is set to show that it is ignored; with HOME unset the home part is empty and the
// path begins at the root.
TEST(McpServerConfigLoad, FileFollowsHomeAlone) {
    testing::TempHome home;
    EXPECT_EQ(mcp_config_path(), home.data_dir() + "/mcp.json");
    testing::ScopedEnv profile("USERPROFILE", home.path() + "/elsewhere");
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(mcp_config_path(), "/.kelo/mcp.json");
}

// A blank and a hyphen give the same slug, so both entries become "my_tools" and the earlier one
// wins. The lookup takes a finished slug and does not convert its argument, hence "My_Tools" finds
// nothing.
TEST(McpServerConfigLoad, LookupBySlugFindsTheFirstOfEqualSlugs) {
    testing::TempHome home;
    home.write(".kelo/mcp.json", R"([{"name":"My Tools","command":"first"},{"name":"my-tools","command":"second"}])");
    const std::vector<McpServerConfig> servers = load_mcp_servers();
    ASSERT_EQ(servers.size(), 2u);
    const McpServerConfig* found = find_mcp_server(servers, "my_tools");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->command, "first");
    EXPECT_FALSE(find_mcp_server(servers, "My_Tools"));
}

} // namespace
} // namespace kelo
