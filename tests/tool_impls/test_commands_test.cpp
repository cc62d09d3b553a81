/*
 * Checks the two halves of the test command list against throwaway project folders.
 * suggested_test_commands looks at which project files exist and gives the command texts to offer.
 * resolve_test_command takes one such text and gives a working folder, a program and its
 * arguments, or nothing when it refuses. The last test feeds the first function's output into the
 * second, so the two cannot drift apart unnoticed.
 */
#include "tool_impls/test_commands.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kelo {
namespace {

using Commands = std::vector<std::string>;

// The expected lists are compared in order as well as content. Byte order puts "cargo" before "cd"
// ('a' < 'd') and "npm run" before "npm test" ('r' < 't').
TEST(SuggestedTestCommands, FollowTheProjectFiles) {
    struct Case {
        const char* desc;
        std::vector<std::string> files;
        Commands expected;
    } cases[] = {
        {"nothing", {"README.md"}, {}},
        {"cargo", {"Cargo.toml"}, {"cargo check", "cargo test"}},
        {"npm alone", {"package.json"}, {"npm test"}},
        {"npm with a lock file", {"package.json", "package-lock.json"}, {"npm run replay:ui", "npm test"}},
        {"npm with the replay script", {"package.json", "scripts/replay-ui.mjs"}, {"npm run replay:ui", "npm test"}},
        {"a lock file without package.json", {"package-lock.json"}, {}},
        {"tauri", {"src-tauri/Cargo.toml"}, {"cd src-tauri && cargo check", "cd src-tauri && cargo test"}},
        {"everything, in byte order",
         {"Cargo.toml", "package.json", "package-lock.json", "src-tauri/Cargo.toml"},
         {"cargo check", "cargo test", "cd src-tauri && cargo check", "cd src-tauri && cargo test",
          "npm run replay:ui", "npm test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // A new folder for each case keeps the files of one case from adding commands to the next.
        testing::TempFolder project("commands");
        // The content "x" is neither a TOML manifest nor a JSON object, so these cases pass only
        // while existence alone decides.
        for (const std::string& file : c.files) project.write(file, "x");
        EXPECT_EQ(suggested_test_commands(project.path()), c.expected);
    }
}

// A folder named Cargo.toml and a link named package.json count like plain files, and a trailing
// slash on the project path changes nothing. A project folder that does not exist gives an empty
// list.
TEST(SuggestedTestCommands, AnyKindOfPathCounts) {
    testing::TempFolder project("commands");
    project.make_dir("Cargo.toml");
    project.link("package.json", project.at("Cargo.toml"));
    EXPECT_EQ(suggested_test_commands(project.path() + "/"), (Commands{"cargo check", "cargo test", "npm test"}));
    EXPECT_EQ(suggested_test_commands(project.at("missing")), Commands{});
}

// The "cd src-tauri &&" part must end up in cwd and never in the arguments, since no shell is
// there to interpret it.
TEST(ResolveTestCommand, MapsEveryAllowedTextToAProgramWithoutAShell) {
    testing::TempFolder project("commands");
    for (const char* file : {"Cargo.toml", "package.json", "src-tauri/Cargo.toml"}) project.write(file, "x");
    const std::string dir = project.path();
    struct Case {
        const char* command;
        std::string cwd;
        const char* program;
        Commands args;
    } cases[] = {
        {"cargo check", dir, "cargo", {"check"}},
        {"cargo test", dir, "cargo", {"test"}},
        {"npm test", dir, "npm", {"test"}},
        {"npm run replay:ui", dir, "npm", {"run", "replay:ui"}},
        {"cd src-tauri && cargo check", dir + "/src-tauri", "cargo", {"check"}},
        {"cd src-tauri && cargo test", dir + "/src-tauri", "cargo", {"test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::optional<TestInvocation> invocation = resolve_test_command(dir, c.command);
        // ASSERT ends the test here, because the lines below dereference the optional.
        ASSERT_TRUE(invocation.has_value());
        EXPECT_EQ(invocation->cwd, c.cwd);
        EXPECT_EQ(invocation->program, c.program);
        EXPECT_EQ(invocation->args, c.args);
    }
}

// The text must match exactly: doubled, leading, trailing or missing blanks, another case and
// extra arguments are all refused. All three project files exist for these cases, so the text
// alone causes the refusal.
TEST(ResolveTestCommand, RefusesEveryOtherTextAndAMissingProjectFile) {
    testing::TempFolder project("commands");
    for (const char* file : {"Cargo.toml", "package.json", "src-tauri/Cargo.toml"}) project.write(file, "x");
    for (const char* command : {"", "cargo  test", "Cargo test", "cargo test --release", " cargo test", "cargo test ",
                                "cargo build", "cd src-tauri&&cargo test", "npm run replay:ui; rm -rf /",
                                "cd src-tauri && npm test"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(resolve_test_command(project.path(), command).has_value());
    }
    // With package.json alone, the cargo texts are well formed but lack their Cargo.toml, which is
    // enough to refuse them.
    testing::TempFolder only_npm("commands");
    only_npm.write("package.json", "{}");
    EXPECT_FALSE(resolve_test_command(only_npm.path(), "cargo test").has_value());
    EXPECT_FALSE(resolve_test_command(only_npm.path(), "cd src-tauri && cargo test").has_value());
    // Allowed whenever package.json exists, suggested or not.
    EXPECT_TRUE(resolve_test_command(only_npm.path(), "npm run replay:ui").has_value());
}

TEST(ResolveTestCommand, AcceptsEverySuggestion) {
    testing::TempFolder project("commands");
    project.make_dir("Cargo.toml");
    for (const char* file : {"package.json", "package-lock.json", "src-tauri/Cargo.toml"}) project.write(file, "x");
    const Commands suggested = suggested_test_commands(project.path());
    // Two commands each come from Cargo.toml, src-tauri/Cargo.toml and package.json with its lock
    // file. Without this check an empty list would pass the loop below.
    ASSERT_EQ(suggested.size(), 6u);
    for (const std::string& command : suggested) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(resolve_test_command(project.path(), command).has_value());
    }
}

} // namespace
} // namespace kelo
