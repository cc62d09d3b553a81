// agent_discover with fakes first on PATH (which, python3), a temporary HOME
// and a temporary bundle folder; the embedded program itself runs under the
// real python3 against local npm and GitHub stand-ins.
#include "tool_impls/agent_discover.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/fake_http_server.h"
#include "support/fake_path.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

// These tests pin the exact text agent_discover answers, so the helpers below rebuild that text
// and the expectations compare it as a whole. The AgentNames and AgentLookups tests check name
// handling and the `which` lookup by themselves. The AgentDiscover fixture swaps python3 for a
// recorder whose output comes from an environment variable, which shows when the remote step runs
// and how its output is treated. DiscoveryProgram leaves python3 alone and points the embedded
// program at two fake HTTP servers, whose queued replies must be in place before remote() is
// called.
const std::string k_policy =
    R"("policy":{"do_not_open_source_folder_as_launch":true,"install_requires_confirmation":true,)"
    R"("prefer_official_source":true})";
const std::string k_next =
    R"("next":["如果 local 有 installed/ready 候选,用 agent_launch 启动",)"
    R"("如果只有 remote 候选,先向用户确认官方来源和安装命令,再用确认卡执行安装","安装后登记启动命令和健康检查"])";

// Keys stand in alphabetical order (local, name, next, policy, remote, schema), because the
// comparison is by exact text. `local` and `remote` must already be serialised JSON, and `name` is
// pasted in unescaped, so a name with quotes or backslashes has to be passed in its escaped form.
std::string record_text(std::string_view local, std::string_view name, std::string_view remote) {
    return R"({"local":)" + std::string(local) + R"(,"name":")" + std::string(name) + "\"," + k_next + "," + k_policy +
           R"(,"remote":)" + std::string(remote) + R"(,"schema":"kelo.agent_discovery.v1"})";
}

// One entry of the `local` array. It goes through the JSON writer, so unlike the name in
// record_text, a path or name here needs no escaping by the caller.
std::string candidate_text(std::string_view kind, std::string_view name, std::string_view path,
                           std::string_view status) {
    return to_compact(Json{{"kind", kind}, {"name", name}, {"path", path}, {"status", status}});
}

// Normalising trims the ends, lowers the case and turns spaces and underscores into dashes. Title
// casing then raises only the first letter of each word split off by white space, so "open-claw"
// becomes "Open-claw" and not "Open-Claw". The non-ASCII rows hold both functions to Unicode case
// rules: "Ä" has a lower form, and "ß" grows to "SS" when raised.
TEST(AgentNames, NormaliseAndTitleCase) {
    struct Case {
        const char* raw;
        const char* normalised;
        const char* title;
    };
    const Case cases[] = {
        {"Open Claw", "open-claw", "Open-claw"},
        {"open_claw", "open-claw", "Open-claw"},
        {"  Claude Code\t", "claude-code", "Claude-code"},
        // Only U+0020 becomes "-": other white space stays and splits words.
        {"a\tb\u3000c", "a\tb\u3000c", "A B C"},
        {"ÄRGER_X", "ärger-x", "Ärger-x"},
        {"ßig", "ßig", "SSig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::string normalised = normalize_agent_name(c.raw);
        EXPECT_EQ(normalised, c.normalised);
        // Title casing is fed the normalised name, so capitals of the raw input are already gone:
        // "Claude Code" arrives as "claude-code".
        EXPECT_EQ(title_case_words(normalised), c.title);
    }
    // Runs of white space collapse to one space and the ends are dropped, so the result can be
    // shorter than the input.
    EXPECT_EQ(title_case_words("  two   words  "), "Two Words");
    EXPECT_EQ(title_case_words(" \t "), "");
}

// The two lookups read the same `which` run differently. which_path needs exit code 0 and some
// output, while command_on_path looks at the exit code alone; the "found without output" row is
// where they part. A run cut off by the limit counts as not found for both.
TEST(AgentLookups, WhichAnswersOnlyForExitZeroWithOutput) {
    struct Case {
        const char* desc;
        const char* body;
        std::optional<std::string> path;
        bool on_path;
        // Short only where the answer comes too late anyway: a loaded
        // machine can take longer than that to start the fake.
        std::chrono::milliseconds limit = 20s;
    };
    const Case cases[] = {
        {"found", "printf '  /opt/a b/tool \\n'", "/opt/a b/tool", true},
        {"not found", "echo /opt/x; exit 1", std::nullopt, false},
        {"found without output", "exit 0", std::nullopt, true},
        {"too slow", "sleep 5; echo /opt/late", std::nullopt, false, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const AgentLookup lookup{.command_limit = c.limit};
        // A new fake folder for each case, so the recorded calls checked below start from none.
        testing::FakePath fakes;
        fakes.add_recorder("which", c.body);
        // The fake prints spaces around the path and a line end after it. These are trimmed, but
        // the space inside "/opt/a b/tool" has to survive.
        EXPECT_EQ(which_path("tool", lookup), c.path);
        EXPECT_EQ(command_on_path("tool", lookup), c.on_path);
        // One call from each lookup, with the bare name as the single argument. This holds for the
        // slow case too, although its answer is thrown away.
        EXPECT_EQ(fakes.calls("which"), (std::vector<std::vector<std::string>>{{"tool"}, {"tool"}}));
    }
    // A `which` that cannot start finds nothing.
    testing::FakePath empty;
    // PATH becomes the empty folder alone, so `which` itself is missing. "sh" is a name the
    // machine would normally have, which shows that the lookup does not search PATH by some other
    // way.
    testing::ScopedEnv only_fakes("PATH", empty.folder());
    EXPECT_EQ(which_path("sh"), std::nullopt);
    EXPECT_FALSE(command_on_path("sh"));
}

// Runs agent_discover with nothing installed by default: an empty bundle folder, a temporary HOME
// and a `which` that fails. Tests add what they want found.
class AgentDiscover : public ::testing::Test {
protected:
    AgentDiscover() {
        m_fakes.add("which", "exit 1");
        // printf '%s' passes the variable on unchanged, with no line end added and no escapes
        // read. A test sets KELO_TEST_PYTHON_OUTPUT to choose what the remote step sees.
        m_fakes.add_recorder("python3", "printf '%s' \"$KELO_TEST_PYTHON_OUTPUT\"");
    }
    ~AgentDiscover() override { testing::remove_tree(m_apps); }

    std::string discover(const Json& args) const { return agent_discover(args, m_options); }
    size_t python_runs() const { return m_fakes.calls("python3").size(); }
    // Bundles are recognised as folders, so an empty one is enough to be listed as installed.
    std::string bundle(std::string_view name) const {
        const std::string path = m_apps + "/" + std::string(name);
        EXPECT_TRUE(create_directories(path, 0755).ok());
        return path;
    }

    testing::TempHome m_home;
    testing::FakePath m_fakes;
    std::string m_apps = testing::make_temp_dir("applications");
    // Its initialiser reads m_apps, so it has to stay declared after it: members are initialised
    // in the order of declaration.
    DiscoveryOptions m_options{.lookup = {.applications_root = m_apps}};
};

// White space, a number, a missing key and an argument that is no object at all end in the same
// refusal. The refusal comes before the remote step, hence no python3 run.
TEST_F(AgentDiscover, ABlankOrMissingNameIsRefused) {
    for (const Json& args : {Json{{"name", "   "}}, Json{{"name", 5}}, Json::object(), Json::array({"openclaw"})}) {
        SCOPED_TRACE(to_compact(args));
        EXPECT_EQ(discover(args), "agent_discover_failed:agent_name_empty");
    }
    EXPECT_EQ(python_runs(), 0u);
}

TEST_F(AgentDiscover, OfflineIsOnlyTheJsonTrue) {
    EXPECT_EQ(discover(Json{{"name", "aider"}, {"offline", true}}), record_text("[]", "aider", "[]"));
    EXPECT_EQ(python_runs(), 0u);
    testing::ScopedEnv output("KELO_TEST_PYTHON_OUTPUT", R"([{"kind":"npm"}])");
    // The string "true", the number 1, false and null all leave the search online. A truthy value
    // must not silently switch the remote half off.
    for (const Json& offline : {Json("true"), Json(1), Json(false), Json()}) {
        SCOPED_TRACE(to_compact(offline));
        EXPECT_EQ(discover(Json{{"name", "aider"}, {"offline", offline}}),
                  record_text("[]", "aider", R"([{"kind":"npm"}])"));
    }
    // One run for each of the four values above; the offline call before them added none.
    EXPECT_EQ(python_runs(), 4u);
}

// The name " Open Claw " is used in two forms. Scanning and the candidates use "open-claw", while
// the record's own name is the trimmed "Open Claw". Candidates come in a fixed order: the command,
// then the bundles, then the source folders.
TEST_F(AgentDiscover, ScansTheNormalisedNameButAnswersTheRawOne) {
    m_fakes.add_recorder("which", "echo /usr/local/bin/open-claw");
    // The three spellings tried for a bundle, in the order of the answer: title-cased, normalised,
    // and with dashes turned into spaces.
    const std::vector<std::string> bundles = {bundle("Open-claw.app"), bundle("open-claw.app"), bundle("open claw.app")};
    const std::string home = m_home.path();
    // A folder counts as a checkout when it has package.json or a matching .mjs file. With nothing
    // more it is needs_setup; a built dist/index.js or a node_modules folder raises it to
    // ready_or_partially_ready. The four folders mix these so that both markers and both signs of
    // readiness occur.
    m_home.write("open-claw/package.json", "{}");
    m_home.write("openclaw/openclaw.mjs", "");
    m_home.write("openclaw/dist/index.js", "");
    m_home.write("Desktop/open-claw/open-claw.mjs", "");
    m_home.write("Desktop/AI/open-claw/package.json", "{}");
    m_home.write("Desktop/AI/open-claw/node_modules/x", "");
    const std::string local = "[" + candidate_text("path_command", "open-claw", "/usr/local/bin/open-claw", "installed") +
                              "," + candidate_text("mac_app", "open-claw", bundles[0], "installed") + "," +
                              candidate_text("mac_app", "open-claw", bundles[1], "installed") + "," +
                              candidate_text("mac_app", "open-claw", bundles[2], "installed") + "," +
                              candidate_text("source_checkout", "open-claw", home + "/open-claw", "needs_setup") + "," +
                              candidate_text("source_checkout", "open-claw", home + "/openclaw",
                                             "ready_or_partially_ready") +
                              "," +
                              candidate_text("source_checkout", "open-claw", home + "/Desktop/open-claw",
                                             "needs_setup") +
                              "," +
                              candidate_text("source_checkout", "open-claw", home + "/Desktop/AI/open-claw",
                                             "ready_or_partially_ready") +
                              "]";
    EXPECT_EQ(discover(Json{{"name", " Open Claw "}, {"offline", true}}), record_text(local, "Open Claw", "[]"));
    EXPECT_EQ(m_fakes.calls("which"), (std::vector<std::vector<std::string>>{{"open-claw"}}));
}

// Spellings are not merged. For "openclaw" there is no dash to replace by a space or to drop, so
// two of the bundle spellings and two of the home folders are the same path, and each is listed
// twice. Code that uses this list has to put up with duplicates.
TEST_F(AgentDiscover, ANameWithoutADashListsTheSameBundleAndFolderTwice) {
    const std::string app = bundle("openclaw.app");
    m_home.write("openclaw/openclaw.mjs", "");
    m_home.write("openclaw/node_modules/.keep", "");
    // No marker file: not a checkout, whatever else it holds.
    m_home.write("Desktop/openclaw/README.md", "");
    m_home.write("Desktop/openclaw/node_modules/.keep", "");
    const std::string folder = candidate_text("source_checkout", "openclaw", m_home.path() + "/openclaw",
                                              "ready_or_partially_ready");
    const std::string twice = candidate_text("mac_app", "openclaw", app, "installed");
    EXPECT_EQ(to_compact(local_agent_candidates("openclaw", m_options.lookup)),
              "[" + twice + "," + twice + "," + folder + "," + folder + "]");
}

TEST_F(AgentDiscover, WithoutHomeTheFoldersBeginAtTheRoot) {
    // An unset HOME and one that is not valid UTF-8 (the byte 0xff) both give an empty home. Paths
    // built as home + "/openclaw" then start at the root.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(agent_home(), "");
    testing::ScopedEnv bad_home("HOME", "/tmp/\xff");
    EXPECT_EQ(agent_home(), "");
    // The four folders are /openclaw, /openclaw, /Desktop/openclaw and
    // /Desktop/AI/openclaw; none exists on a build machine.
    if (path_exists("/openclaw") || path_exists("/Desktop")) GTEST_SKIP() << "this machine has /openclaw or /Desktop";
    EXPECT_EQ(to_compact(local_agent_candidates("openclaw", m_options.lookup)), "[]");
}

TEST_F(AgentDiscover, OutputThatIsNotJsonBecomesOneClippedRecord) {
    // The output on stdout is valid JSON by itself. The runner adds the stderr text as a
    // "(stderr)" line, which makes the whole no longer parse, so it ends up as `raw` in one
    // unavailable record.
    m_fakes.add("python3", "echo '[{\"kind\":\"npm\"}]'; echo 'DeprecationWarning: old' >&2");
    EXPECT_EQ(discover(Json{{"name", "aider"}}),
              record_text("[]", "aider",
                          R"([{"kind":"remote_discovery","raw":"[{\"kind\":\"npm\"}]\\n(stderr) DeprecationWarning: old",)"
                          R"("status":"unavailable"}])"));

    // Prints 900 zeros, which is no JSON number because of the leading zeros. The raw text is cut
    // to 800 characters and "…" is added after them.
    m_fakes.add("python3", "printf '%0900d' 0");
    const std::string long_output = discover(Json{{"name", "aider"}});
    EXPECT_EQ(long_output, record_text("[]", "aider",
                                       R"([{"kind":"remote_discovery","raw":")" + std::string(800, '0') +
                                           R"(…","status":"unavailable"}])"));

    // The runner's own texts are no JSON either.
    m_fakes.add("python3", "sleep 5");
    // One second against a sleep of five, so the runner gives up and its own timeout text becomes
    // the raw value.
    m_options.remote_limit_seconds = 1;
    EXPECT_EQ(discover(Json{{"name", "aider"}}),
              record_text("[]", "aider",
                          R"([{"kind":"remote_discovery","raw":"agent_discover_failed:观察超时","status":"unavailable"}])"));
}

TEST_F(AgentDiscover, TheNameEntersTheProgramAsALiteralOnALineOfItsOwn) {
    testing::ScopedEnv output("KELO_TEST_PYTHON_OUTPUT", "[]");
    // Each part could break the program text if pasted in plainly: quotes and a backslash could
    // end or bend the literal, the line break could start a statement of its own, and @@npm_site@@
    // looks like one of the template's placeholders.
    const std::string name = "say \"hi\" \\ @@npm_site@@\nprint(1)";
    EXPECT_EQ(discover(Json{{"name", name}}), record_text("[]", R"(say \"hi\" \\ @@npm_site@@\nprint(1))", "[]"));
    const std::vector<std::vector<std::string>> calls = m_fakes.calls("python3");
    ASSERT_EQ(calls.size(), 1u);
    // Just "-c" and the program: the name travels inside the program text and not as an argument
    // of its own.
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][0], "-c");
    const std::vector<std::string> lines = split(calls[0][1], '\n');
    const auto name_line =
        std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("name="); });
    ASSERT_NE(name_line, lines.end());
    // The next line is read below, so it must exist before the iterator is moved on to it.
    ASSERT_NE(name_line + 1, lines.end());
    // The line break stayed as the two characters \n inside the literal, so print(1) never becomes
    // a line of code, and the placeholder was left as written. The raw string needs the x
    // delimiter because the text itself contains )" near its end.
    EXPECT_EQ(*name_line, R"x(name="say \"hi\" \\ @@npm_site@@\nprint(1)")x");
    EXPECT_EQ(*(name_line + 1), R"(NPM_REGISTRY="https://registry.npmjs.org")");
}

// The embedded program under the real python3, against local stand-ins for
// the npm registry, the npm site and the GitHub API.
class DiscoveryProgram : public ::testing::Test {
protected:
    // Returns the `remote` array as compact text. Only `which` is faked by the tests here, so
    // python3 is found further along PATH. npm_site is never contacted; it just forms the links in
    // the records.
    std::string remote(std::string_view name) const {
        const DiscoveryOptions options{.lookup = {.applications_root = m_apps},
                                       .hosts = {.npm_registry = m_npm.url(),
                                                 .npm_site = "https://npm.example",
                                                 .github_api = m_github.url()}};
        const Result<Json> record = parse_json(agent_discover(Json{{"name", name}}, options));
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. A record that fails to parse gives "" instead.
        EXPECT_TRUE(record);
        return record ? to_compact((*record)["remote"]) : "";
    }

    testing::TempHome m_home;
    testing::FakePath m_fakes;
    std::string m_apps = testing::make_temp_dir("applications");
    testing::FakeHttpServer m_npm;
    testing::FakeHttpServer m_github;
};

TEST_F(DiscoveryProgram, FoundOnNpmAndGithub) {
    m_fakes.add("which", "exit 1");
    const std::string long_text(300, 'd');
    // The slash of a scoped package stays a path separator in the registry request. The
    // description is 300 characters long to go past the cut checked below.
    m_npm.enqueue("GET", "/@scope/agent/latest",
                  {.body = to_compact(Json{{"name", "@scope/agent"}, {"version", "1.2.3"}, {"description", long_text}})});
    Json items = Json::array();
    // Six items although the query asks for five, so the program has to keep to the limit itself
    // and drop o/r6.
    for (int i = 1; i <= 6; ++i) {
        items.push_back(Json{{"full_name", "o/r" + std::to_string(i)},
                             {"html_url", "https://github.example/o/r" + std::to_string(i)},
                             {"stargazers_count", 10 * i},
                             {"updated_at", "2026-01-0" + std::to_string(i) + "T10:00:00Z"},
                             {"language", "Python"},
                             {"description", "代理 " + std::to_string(i)}});
    }
    // Replaces the second item with one whose fields are partly null and partly absent. Both kinds
    // must fall back to "" or, for the stars, to 0.
    items[1] = Json{{"full_name", "o/bare"}, {"language", nullptr}, {"description", nullptr}};
    m_github.enqueue("GET", "/search/repositories", {.body = to_compact(Json{{"items", items}})});

    const Result<Json> found = parse_json(remote("@scope/agent"));
    ASSERT_TRUE(found);
    // One npm record and five repositories.
    ASSERT_EQ(found->size(), 6u);
    // The description is cut from 300 to 220 characters, here without any mark that it was cut.
    EXPECT_EQ((*found)[0], (Json{{"description", std::string(220, 'd')},
                                 {"install", "npm install -g @scope/agent"},
                                 {"kind", "npm"},
                                 {"name", "@scope/agent"},
                                 {"url", "https://npm.example/package/@scope/agent"},
                                 {"version", "1.2.3"}}));
    // The time is cut to its date: "2026-01-01T10:00:00Z" becomes "2026-01-01".
    EXPECT_EQ((*found)[1], (Json{{"description", "代理 1"},
                                 {"install", "read README from official repo before install"},
                                 {"kind", "github_repo"},
                                 {"language", "Python"},
                                 {"name", "o/r1"},
                                 {"stars", 10},
                                 {"updated_at", "2026-01-01"},
                                 {"url", "https://github.example/o/r1"}}));
    EXPECT_EQ((*found)[2], (Json{{"description", ""},
                                 {"install", "read README from official repo before install"},
                                 {"kind", "github_repo"},
                                 {"language", ""},
                                 {"name", "o/bare"},
                                 {"stars", 0},
                                 {"updated_at", ""},
                                 {"url", ""}}));
    EXPECT_EQ((*found)[5]["name"], "o/r5");

    const std::vector<testing::RecordedRequest> npm = m_npm.requests();
    ASSERT_EQ(npm.size(), 1u);
    EXPECT_EQ(npm[0].header("User-Agent"), "Kelo/1.0");
    EXPECT_EQ(npm[0].header("Accept"), "application/json");
    const std::vector<testing::RecordedRequest> github = m_github.requests();
    ASSERT_EQ(github.size(), 1u);
    // The query is the name followed by the word "agent", encoded as a form value: "@" as %40, "/"
    // as %2F and the space as "+".
    EXPECT_EQ(github[0].target, "/search/repositories?q=%40scope%2Fagent+agent&per_page=5");
    EXPECT_EQ(github[0].header("User-Agent"), "Kelo/1.0");
}

// The two sources fail separately: a refusal from npm neither stops the GitHub search nor removes
// its record. The error text is Python's own, built from the status code and its reason phrase, so
// the messages in the reply bodies do not appear in it.
TEST_F(DiscoveryProgram, RefusalsBecomeFailureRecords) {
    m_fakes.add("which", "exit 1");
    m_npm.enqueue("GET", "/no such/latest", {.status = 404, .body = R"({"error":"Not found"})"});
    m_github.enqueue("GET", "/search/repositories", {.status = 403, .body = R"({"message":"rate limited"})"});
    EXPECT_EQ(remote("no such"),
              R"([{"error":"HTTPError:HTTP Error 404: Not Found","kind":"npm","name":"no such",)"
              R"("status":"not_found_or_unavailable"},)"
              R"({"error":"HTTPError:HTTP Error 403: Forbidden","kind":"github_repo","name":"no such",)"
              R"("status":"search_unavailable"}])");
}

} // namespace
} // namespace kelo
