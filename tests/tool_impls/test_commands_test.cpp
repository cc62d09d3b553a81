#include "tool_impls/test_commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kelo {
namespace {

using Commands = std::vector<std::string>;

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
        testing::TempFolder project("commands");
        for (const std::string& file : c.files) project.write(file, "x");
        EXPECT_EQ(suggested_test_commands(project.path()), c.expected);
    }
}

TEST(SuggestedTestCommands, AnyKindOfPathCounts) {
    testing::TempFolder project("commands");
    project.make_dir("Cargo.toml");
    project.link("package.json", project.at("Cargo.toml"));
    EXPECT_EQ(suggested_test_commands(project.path() + "/"), (Commands{"cargo check", "cargo test", "npm test"}));
    EXPECT_EQ(suggested_test_commands(project.at("missing")), Commands{});
}

} // namespace
} // namespace kelo
