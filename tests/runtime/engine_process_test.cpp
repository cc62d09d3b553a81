#include "runtime/engine_process.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "config/provider_env.h"
#include "config/system_helpers.h"
#include "common/files.h"
#include "runtime/engine_process_texts.h"
#include "support/fake_engine.h"
#include "support/provider_environment.h"
#include "support/recording_app_handle.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Variables = std::vector<std::pair<std::string, std::string>>;

// The returned predicate owns the set, so it stays usable after the argument is gone. Paths match
// as exact strings: a doubled slash or an untrimmed blank counts as a missing file.
PathExists existing(std::set<std::string> paths) {
    return [paths = std::move(paths)](const std::string& path) { return paths.contains(path); };
}

struct CommandCase {
    const char* desc;
    std::string folder;
    std::set<std::string> existing;
    std::vector<std::string> argv;
};

// Several rows make more than one candidate exist, so they pin the order of preference and not
// just the matches. With only a runtime, the entry is passed as the relative src/server.ts, which
// resolves only if the process starts inside the engine folder; the npx rows pass the absolute
// /e/src/server.ts instead.
TEST(EngineCommandTest, FirstMatchingRowWins) {
    const CommandCase cases[] = {
        {"runtime and prebuilt entry", "/e", {"/e/node/node", "/e/server.mjs", "/e/src/server.ts"},
         {"/e/node/node", "/e/server.mjs"}},
        {"the shipped runtime name", "/e", {"/e/node/node.exe", "/e/server.mjs"}, {"/e/node/node.exe", "/e/server.mjs"}},
        {"the Linux runtime name first", "/e", {"/e/node/node.exe", "/e/node/node", "/e/server.mjs"},
         {"/e/node/node", "/e/server.mjs"}},
        {"runtime without prebuilt entry: tsx on the relative source entry", "/e", {"/e/node/node"},
         {"/e/node/node", "--import", "tsx", "src/server.ts"}},
        {"no runtime: the prebuilt entry is not used", "/e",
         {"/e/server.mjs", "/usr/local/bin/npx", "/usr/bin/npx"},
         {"/usr/local/bin/npx", "--no-install", "tsx", "/e/src/server.ts"}},
        {"npx locations in order", "/e", {"/opt/homebrew/bin/npx", "/usr/local/bin/npx", "/usr/bin/npx"},
         {"/opt/homebrew/bin/npx", "--no-install", "tsx", "/e/src/server.ts"}},
        {"the last npx location", "/e", {"/usr/bin/npx"}, {"/usr/bin/npx", "--no-install", "tsx", "/e/src/server.ts"}},
        {"no npx anywhere: the bare name", "/e", {}, {"npx", "--no-install", "tsx", "/e/src/server.ts"}},
        {"the empty folder stays relative", "", {"node/node", "server.mjs"}, {"node/node", "server.mjs"}},
        {"a trailing slash is not doubled", "/e/", {"/e/node/node", "/e/server.mjs"}, {"/e/node/node", "/e/server.mjs"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(engine_command(c.folder, existing(c.existing)), c.argv);
    }
}

// Keeps the order of the changes and shows a change without a value as "<unset>", so a removed
// variable can't be mistaken for one set to an empty text.
Variables variables(const std::vector<EnvironmentChange>& changes) {
    Variables out;
    for (const EnvironmentChange& change : changes) out.emplace_back(change.name, change.value.value_or("<unset>"));
    return out;
}

// The comparison is between vectors, so order counts: the three base variables come first, then
// the provider's. For "/e" the PATH entry becomes "/e/node:/usr/bin:/bin", which puts the engine's
// own node ahead of the system's.
Variables with_base(const std::string& folder, Variables provider_variables) {
    Variables out = {{"PATH", folder + "/node:/usr/bin:/bin"}, {"PORT", "8911"}, {"KELO_ENGINE_RUNTIME_DIR", folder}};
    out.insert(out.end(), provider_variables.begin(), provider_variables.end());
    return out;
}

// The expected list holds only the provider's variables; with_base puts the common ones in front.
struct EnvironmentCase {
    const char* desc;
    Json provider;
    Variables expected;
};

TEST(EngineEnvironmentTest, ProviderVariablesFollowTheTable) {
    const Json qwen = {{"id", "qwen"}, {"api_key", " sk-q "}, {"base_url", "https://q.example/v1 "}, {"model", "qwen-max"}};
    const Json ark = {{"id", "ark"}, {"api_key", "sk-a"}, {"base_url", "https://a.example"}, {"model", "doubao"}};
    const Variables ark_variables = {
        {"DEEPSEEK_API_KEY", "sk-a"},   {"ARK_API_KEY", "sk-a"},      {"DEEPSEEK_BASE_URL", "https://a.example"},
        {"ARK_BASE_URL", "https://a.example"}, {"DEEPSEEK_MODEL", "doubao"}, {"DEEPSEEK_STRONG_MODEL", "doubao"},
        {"ARK_MODEL", "doubao"},
    };
    const Variables deepseek_four = {{"DEEPSEEK_API_KEY", "sk-a"}, {"DEEPSEEK_BASE_URL", "https://a.example"},
                                     {"DEEPSEEK_MODEL", "doubao"}, {"DEEPSEEK_STRONG_MODEL", "doubao"}};
    Json padded_ark = ark;
    padded_ark["id"] = " ark ";
    Json capital_ark = ark;
    capital_ark["id"] = "Ark";
    Json deepseek = ark;
    deepseek["id"] = "deepseek";
    Json blank_model = ark;
    blank_model["model"] = "  ";
    const EnvironmentCase cases[] = {
        {"qwen with key, base URL and model", qwen,
         {{"DEEPSEEK_API_KEY", "sk-q"}, {"DASHSCOPE_API_KEY", "sk-q"}, {"DEEPSEEK_BASE_URL", "https://q.example/v1"},
          {"DASHSCOPE_BASE_URL", "https://q.example/v1"}, {"DEEPSEEK_MODEL", "qwen-max"},
          {"DEEPSEEK_STRONG_MODEL", "qwen-max"}, {"QWEN_MODEL", "qwen-max"}}},
        {"ark", ark, ark_variables},
        {"an id with blanks around ark is ark", padded_ark, ark_variables},
        {"another letter case is no family", capital_ark, deepseek_four},
        {"deepseek gets the four only", deepseek, deepseek_four},
        {"a blank model sets no model variable", blank_model,
         {{"DEEPSEEK_API_KEY", "sk-a"}, {"ARK_API_KEY", "sk-a"}, {"DEEPSEEK_BASE_URL", "https://a.example"},
          {"ARK_BASE_URL", "https://a.example"}}},
        {"missing and non-text fields set nothing", Json{{"id", "qwen"}, {"api_key", 5}, {"model", "m"}},
         {{"DEEPSEEK_MODEL", "m"}, {"DEEPSEEK_STRONG_MODEL", "m"}, {"QWEN_MODEL", "m"}}},
    };
    // A given provider must be the only source of values. Any lookup fails the test, even in the
    // row whose api_key is the number 5, where the key is left out and not fetched from elsewhere.
    const VariableLookup never = [](std::string_view name) -> std::optional<std::string> {
        ADD_FAILURE() << "looked up " << name;
        return std::nullopt;
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(variables(engine_environment("/e", c.provider, never, "/usr/bin:/bin")),
                  with_base("/e", c.expected));
    }
}

TEST(EngineEnvironmentTest, WithoutAProviderOnlyTheDeepSeekKeyIsLookedUp) {
    testing::TempHome home;
    testing::ProviderEnvironment none;
    const Result<Json> no_provider = make_error("还没启用可用 API 接入");
    EXPECT_EQ(variables(engine_environment("/e", no_provider, env_or_dotenv, "/usr/bin:/bin")), with_base("/e", {}));
    // The file is written after the first check, so the second call must read it afresh. Only the
    // key comes through, without its quotes; the base URL beside it has to stay out.
    home.write(".kelo/.env", "DEEPSEEK_BASE_URL=https://ignored\nDEEPSEEK_API_KEY=\"sk-dotenv\"\n");
    EXPECT_EQ(variables(engine_environment("/e", no_provider, env_or_dotenv, "/usr/bin:/bin")),
              with_base("/e", {{"DEEPSEEK_API_KEY", "sk-dotenv"}}));
}

struct ResourceCase {
    const char* desc;
    std::optional<std::string> resource;
    std::set<std::string> existing;
    std::optional<std::string> expected;
};

// Both the source entry and a runtime file are required. A prebuilt server.mjs doesn't replace
// src/server.ts here, although engine_command can run it, and a bare node folder doesn't count as
// a runtime.
TEST(EngineFolderTest, ResourceFolderNeedsEntryAndRuntime) {
    const std::string r = "/res/kelo-engine-runtime";
    const ResourceCase cases[] = {
        {"the shell names no resource folder", std::nullopt, {}, std::nullopt},
        {"entry and Linux runtime", "/res", {r + "/src/server.ts", r + "/node/node"}, r},
        {"entry and shipped runtime", "/res", {r + "/src/server.ts", r + "/node/node.exe"}, r},
        {"entry without runtime", "/res", {r + "/src/server.ts", r + "/server.mjs", r + "/node"}, std::nullopt},
        {"runtime without entry", "/res", {r + "/node/node", r + "/server.mjs"}, std::nullopt},
    };
    for (const ResourceCase& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(resource_engine_dir(c.resource, existing(c.existing)), c.expected);
    }
}

// An absent optional and an empty text differ: an empty configured value still names a folder, the
// relative one.
struct FolderCase {
    const char* desc;
    std::optional<std::string> candidate;
    std::optional<std::string> configured;
    std::set<std::string> existing;
    std::optional<std::string> expected;
};

// The candidate "/cand" is returned though nothing exists under it, so its check must happen
// earlier, in resource_engine_dir. A configured folder that lacks its entry ends the search with
// no result, while one that isn't valid UTF-8 (the byte 0xff never is) counts as unset and leads
// to the default.
TEST(EngineFolderTest, CandidateThenConfiguredFolderThenDeveloperDefault) {
    const FolderCase cases[] = {
        {"a candidate is taken unchecked", "/cand", "/conf", {"/conf/src/server.ts"}, "/cand"},
        {"the configured folder with its entry", std::nullopt, "/conf", {"/conf/src/server.ts", "/dev/src/server.ts"},
         "/conf"},
        {"the configured folder without its entry: no fallback", std::nullopt, "/conf", {"/dev/src/server.ts"},
         std::nullopt},
        {"the configured value is not trimmed", std::nullopt, " /conf", {"/conf/src/server.ts"}, std::nullopt},
        {"an empty value is the relative folder", std::nullopt, "", {"src/server.ts", "/dev/src/server.ts"}, ""},
        {"unset: the developer default", std::nullopt, std::nullopt, {"/dev/src/server.ts"}, "/dev"},
        {"not UTF-8: the developer default", std::nullopt, "/conf\xff", {"/conf\xff/src/server.ts", "/dev/src/server.ts"},
         "/dev"},
        {"the developer default without its entry", std::nullopt, std::nullopt, {"/dev/node/node"}, std::nullopt},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.desc);
        // "/dev" is just the developer default passed in for this test, not the system's device
        // folder.
        EXPECT_EQ(engine_dir(c.candidate, c.configured, "/dev", existing(c.existing)), c.expected);
    }
}

TEST(EngineFolderTest, AResourceFolderWithoutRuntimeFallsBackToKeloEngineDir) {
    const std::string resources = testing::make_temp_dir("resources");
    ASSERT_TRUE(write_file_atomic(resources + "/kelo-engine-runtime/src/server.ts", "", {.create_parents_mode = 0755}));
    testing::FakeEngineFolder configured;
    testing::ScopedEnv engine_dir_variable("KELO_ENGINE_DIR", configured.path());
    testing::RecordingAppHandle app;
    app.set_resource_dir(resources);
    EXPECT_EQ(resource_engine_dir(app), std::nullopt);
    EXPECT_EQ(engine_dir(resource_engine_dir(app)), configured.path());
    // Once the runtime is there the resource folder wins.
    ASSERT_TRUE(write_file_atomic(resources + "/kelo-engine-runtime/node/node", "", {.create_parents_mode = 0755}));
    // KELO_ENGINE_DIR is still set here, so this shows the resource folder taking precedence.
    EXPECT_EQ(engine_dir(resource_engine_dir(app)), resources + "/kelo-engine-runtime");
    testing::remove_tree(resources);
}

TEST(LaunchEngineTest, StartsTheRuntimeDetachedWithTheEngineEnvironment) {
    testing::TempHome home;
    testing::ProviderEnvironment provider(std::map<std::string, std::string>{{"DEEPSEEK_API_KEY", "sk-launch"}});
    testing::FakeEngineFolder engine;
    const std::string f = engine.path();
    launch_engine(f);
    std::optional<testing::EngineStart> start = engine.wait_for_start();
    // The launch is detached, so the record is awaited, and it must be present before the checks
    // below read it.
    ASSERT_TRUE(start) << "the engine did not start";
    EXPECT_EQ(start->argv, (std::vector<std::string>{f + "/node/node", f + "/server.mjs"}));
    // A process sees its working folder with symbolic links resolved, hence canonical; argv and
    // KELO_ENGINE_RUNTIME_DIR keep the path as it was given.
    EXPECT_EQ(start->working_folder, std::filesystem::canonical(f).string());
    EXPECT_EQ(start->environment["PORT"], "8911");
    EXPECT_EQ(start->environment["KELO_ENGINE_RUNTIME_DIR"], f);
    EXPECT_EQ(start->environment["PATH"], f + "/node:" + augmented_path());
    EXPECT_EQ(start->environment["DEEPSEEK_API_KEY"], "sk-launch");
    EXPECT_EQ(start->environment["DEEPSEEK_MODEL"], start->environment["DEEPSEEK_STRONG_MODEL"]);
    EXPECT_FALSE(start->environment["DEEPSEEK_BASE_URL"].empty());
    EXPECT_EQ(start->standard_input, "/dev/null");
    EXPECT_EQ(start->standard_output, "/dev/null");
    EXPECT_EQ(start->standard_error, "/dev/null");
    // A session's id is the pid of the process that created it, so equality means the engine leads
    // its own session and isn't tied to our terminal.
    EXPECT_EQ(start->session, start->pid) << "the engine shares our session";
}

TEST(EngineTextsTest, MissingEngineText) {
    // A hex escape takes in every hex digit that follows, so the space after \x8e is what ends it.
    // A letter from a to f placed directly there would change the bytes.
    EXPECT_EQ(engine_texts::engine_missing, "Kelo \xe5\xbc\x95\xe6\x93\x8e runtime \xe4\xb8\x8d\xe5\xad\x98\xe5\x9c\xa8");
}

} // namespace
} // namespace kelo
