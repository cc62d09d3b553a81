// What an MCP server's environment holds: the pure list built from ours and
// the entry's `env`, and what a real server started by the client sees.
#include "platform/process_run.h"
#include "platform/process_spawn.h"
#include "tools/mcp_environment.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/mcp_fixture.h"
#include "support/mcp_servers.h"
#include "support/temp_home.h"
#include "tools/mcp.h"
#include "tools/mcp_config.h"

namespace kelo {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A change without a value removes a variable; it is spelled "<unset>" so that a comparison can
// tell it from one set to an empty string.
Pairs pairs_of(const std::vector<EnvironmentChange>& changes) {
    Pairs pairs;
    for (const EnvironmentChange& change : changes) pairs.emplace_back(change.name, change.value.value_or("<unset>"));
    return pairs;
}

// Kept variables follow the order of `ours`, and the entry's pairs come after them unmerged: PATH
// appears twice, ours first and the entry's last. The entry's pairs are not held to the short
// list, so ARK_API_KEY passes while our own DEEPSEEK_API_KEY does not.
TEST(McpServerEnvironment, PassesTheShortListThenTheEntrysOwnPairs) {
    // Near misses stand among the names that pass: "LC_" has nothing after the prefix that lets
    // LC_ALL through, ALL_PROXY is left out although NO_PROXY is kept, and XDG_SESSION_TYPE is
    // left out beside XDG_RUNTIME_DIR. A string without an equals sign is skipped rather than
    // ending the list.
    const std::vector<std::string> ours = {
        "HOME=/home/u",
        "DEEPSEEK_API_KEY=sk-ours",
        "PATH=/usr/bin:/bin",
        "LANG=zh_CN.UTF-8",
        "LC_ALL=C.UTF-8",
        "LC_=not a locale variable",
        "https_proxy=http://proxy:3128",
        "NO_PROXY=localhost",
        "ALL_PROXY=socks5://proxy:1080",
        "SHELL=() { :; }",
        "BASH_FUNC_probe%%=() { echo; }",
        "TERM=xterm",
        "USER=u",
        "LOGNAME=u",
        "OPENAI_API_KEY=sk-other",
        "DISPLAY=:7",
        "WAYLAND_DISPLAY=wayland-0",
        "XAUTHORITY=/home/u/.Xauthority",
        "XDG_RUNTIME_DIR=/run/user/1000",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
        "XDG_SESSION_TYPE=x11",
        "no equals sign",
        "EMPTY=",
    };
    McpServerConfig config{.name = "x", .slug = "x", .command = "x"};
    config.env = {{"ARK_API_KEY", "sk-given"}, {"PATH", "/opt/server/bin"}};
    EXPECT_EQ(pairs_of(mcp_server_environment(ours, config)), (Pairs{
                                                                  {"HOME", "/home/u"},
                                                                  {"PATH", "/usr/bin:/bin"},
                                                                  {"LANG", "zh_CN.UTF-8"},
                                                                  {"LC_ALL", "C.UTF-8"},
                                                                  {"https_proxy", "http://proxy:3128"},
                                                                  {"NO_PROXY", "localhost"},
                                                                  {"TERM", "xterm"},
                                                                  {"USER", "u"},
                                                                  {"LOGNAME", "u"},
                                                                  {"DISPLAY", ":7"},
                                                                  {"WAYLAND_DISPLAY", "wayland-0"},
                                                                  {"XAUTHORITY", "/home/u/.Xauthority"},
                                                                  {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                                                  {"DBUS_SESSION_BUS_ADDRESS",
                                                                   "unix:path=/run/user/1000/bus"},
                                                                  {"ARK_API_KEY", "sk-given"},
                                                                  {"PATH", "/opt/server/bin"},
                                                              }));
}

// The names python3 reports when started with exactly `environment`.
std::set<std::string> names_seen_with(std::vector<EnvironmentChange> environment) {
    // The empty base keeps this process's own variables out, so what python3 reports comes from
    // `environment` or was added on the way by a launcher or Python itself.
    const Result<ProcessResult> run = run_process({.spawn = {.argv = {"python3", "-c",
                                                                     "import json, os\n"
                                                                     "print(json.dumps(sorted(os.environ)))"},
                                                             .environment_base = EnvironmentBase::Empty,
                                                             .environment = std::move(environment)},
                                                   .time_limit = std::chrono::seconds(60)});
    std::set<std::string> names;
    // ADD_FAILURE is used because a fatal ASSERT cannot stand in a function that returns a value;
    // the caller then gets an empty set and goes on.
    if (!run || !run->success()) {
        ADD_FAILURE() << "python3 did not report its environment";
        return names;
    }
    for (const Json& name : must(parse_json(run->standard_output))) names.insert(name.get<std::string>());
    return names;
}

class McpServerSees : public testing::McpFixture {};

// A provider key of ours never reaches a server; one given in its entry
// does, with the locale, proxy and desktop settings; the reaping marker wins
// over an entry that names it.
TEST_F(McpServerSees, OnlyTheListedVariablesAndItsEntrysPairs) {
    // The variables are set before call_mcp_tool because that call starts the server, which takes
    // its environment from ours at that moment.
    const testing::ScopedEnv key("DEEPSEEK_API_KEY", "sk-kelo-own-key");
    const std::pair<const char*, const char*> desktop[] = {
        {"DISPLAY", ":7"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XAUTHORITY", "/home/u/.Xauthority"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
    };
    // The vector holds the settings until the test ends; a plain local inside the loop would be
    // undone at the end of its own turn, before the server starts.
    std::vector<std::unique_ptr<testing::ScopedEnv>> desktop_session;
    for (const auto& [name, value] : desktop) desktop_session.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    const testing::ScopedEnv other("KELO_PRIVATE_SETTING", "kept at home");
    const testing::ScopedEnv locale("LC_MESSAGES", "zh_CN.UTF-8");
    const testing::ScopedEnv proxy("https_proxy", "http://127.0.0.1:9");
    // TERM is on the short list and passes with a plain value such as "xterm", so its absence
    // below is due to the value, which has the form of an exported shell function.
    const testing::ScopedEnv function("TERM", "() { :; }");
    // The entry sets the marker to "0" on purpose: reading "1" back shows that the client's own
    // value is the one in force.
    testing::write_mcp_config(Json::array({testing::fake_mcp_entry(
        "Fake", "ok", "trusted", {{"DASHSCOPE_API_KEY", "sk-given-to-the-server"}, {"KELO_MCP_SERVER", "0"}})}));

    // The server part of the tool name is the slug, so the entry named "Fake" is reached as
    // "fake". The answer opens with a line of its own, and the JSON object of the server's
    // variables follows the first newline.
    const std::string answer = call_mcp_tool("mcp__fake__env", Json::object(), {}, testing::k_answering_server);
    const size_t body = answer.find('\n');
    // This must stop the test: npos + 1 wraps to 0, so without a newline the whole answer would be
    // parsed as the body.
    ASSERT_NE(body, std::string::npos) << answer;
    const Result<Json> seen = parse_json(answer.substr(body + 1));
    ASSERT_TRUE(seen) << answer;

    EXPECT_FALSE(seen->contains("DEEPSEEK_API_KEY"));
    EXPECT_FALSE(seen->contains("KELO_PRIVATE_SETTING"));
    EXPECT_FALSE(seen->contains("TERM"));
    EXPECT_EQ((*seen)["DASHSCOPE_API_KEY"], "sk-given-to-the-server");
    EXPECT_EQ((*seen)["KELO_MCP_SERVER"], "1");
    EXPECT_EQ((*seen)["HOME"], home.path());
    EXPECT_EQ((*seen)["LC_MESSAGES"], "zh_CN.UTF-8");
    EXPECT_EQ((*seen)["https_proxy"], "http://127.0.0.1:9");
    for (const auto& [name, value] : desktop) EXPECT_EQ((*seen)[name], value) << name;

    // PATH is searched for our value rather than compared whole, since a launcher in front of the
    // interpreter may add directories of its own.
    EXPECT_NE(to_compact((*seen)["PATH"]).find(env_value("PATH").value_or("")), std::string::npos);

    // Nothing else: the same interpreter given exactly the list sees the
    // same names (its launcher, a pyenv shim say, and Python itself under a
    // C locale may add some of their own).
    std::vector<EnvironmentChange> given = mcp_server_environment(own_environment(), load_mcp_servers().at(0));
    // mcp_server_environment does not supply the marker, so it is added here as the client does
    // for a real server. The entry already names it with "0", but just names are compared, and a
    // set holds the name once.
    given.push_back({"KELO_MCP_SERVER", "1"});
    std::set<std::string> names;
    for (const auto& [name, value] : seen->items()) names.insert(name);
    // Comparing whole sets catches a variable that slipped through without being named in the
    // checks above, as well as one that was lost. Both sides run through the same interpreter, so
    // names added by its launcher appear in both.
    EXPECT_EQ(names, names_seen_with(std::move(given)));
}

} // namespace
} // namespace kelo
