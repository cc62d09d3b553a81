// Checks of the approved command prefixes: canonical text, prefix, the file
// under a real temporary HOME and its location without one.
#include "runtime_kernel/approved_prefixes.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/together.h"

namespace kelo {
namespace {

constexpr char k_file[] = ".kelo/exec-approved-prefixes.json";

TEST(CanonicalCommand, NormalisesWhiteSpaceAndSemicolons) {
    struct Case {
        const char* desc;
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"runs of blanks and a trailing semicolon", "  ls   -la ;", "ls -la"},
        {"a leading semicolon", "; ls", "ls"},
        {"only the outermost semicolons go", "ls ; ;", "ls ;"},
        {"inside quotes too", "echo \"a   b\"", "echo \"a b\""},
        {"tabs, line feeds and ideographic spaces", "git\tstatus\n\u3000--short", "git status --short"},
        {"semicolons only", ";;;", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(canonical_command(c.command), c.expected);
    }
}

TEST(CommandPrefix, VerificationCommandsOrFirstThreeWords) {
    struct Case {
        const char* desc;
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"verification prefix without letter case", "Git Status --short", "git status"},
        {"npm test with arguments", "npm test -- --watch", "npm test"},
        {"the longest replay variant", "npm run replay:ui:static", "npm run replay:ui:static"},
        {"the shortest replay variant", "npm run replay:ui", "npm run replay:ui"},
        {"a verification command alone", "cargo check", "cargo check"},
        {"no blank after the prefix", "cargo testx", "cargo testx"},
        {"three words as written", "git push origin main", "git push origin"},
        {"letter case counts outside the list", "Git Push Origin main", "Git Push Origin"},
        {"fewer than three words", "ls", "ls"},
        {"white space collapsed first", "  docker   compose  up -d ;", "docker compose up"},
        {"empty", "   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(command_prefix(c.command), c.expected);
    }
}

TEST(ApprovedPrefixes, RecordingKeepsASortedPrettyArray) {
    testing::TempHome home;
    EXPECT_FALSE(has_approved_prefix("docker compose up --build"));

    ASSERT_TRUE(record_approved_prefix("docker compose up -d").ok());
    EXPECT_TRUE(has_approved_prefix("docker compose up --build"));
    EXPECT_TRUE(has_approved_prefix("  docker   compose up"));
    EXPECT_FALSE(has_approved_prefix("docker compose down"));
    EXPECT_FALSE(has_approved_prefix("Docker compose up"));

    ASSERT_TRUE(record_approved_prefix("npm run build --prod").ok());
    ASSERT_TRUE(record_approved_prefix("git push origin main").ok());
    // Recording a prefix twice keeps it once.
    ASSERT_TRUE(record_approved_prefix("git push origin feature").ok());
    EXPECT_EQ(home.read(k_file), "[\n  \"docker compose up\",\n  \"git push origin\",\n  \"npm run build\"\n]");
    EXPECT_EQ(load_approved_prefixes(), (std::set<std::string>{"docker compose up", "git push origin", "npm run build"}));
    EXPECT_EQ(std::filesystem::status(home.data_dir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(ApprovedPrefixes, ApprovalsRecordedAtOnceAreAllKept) {
    testing::TempHome home;
    // Each approval rewrites the whole file from what it read, as the
    // window and a headless server beside it both do.
    constexpr int k_writers = 6;
    constexpr int k_approvals = 8;
    testing::run_together(k_writers, [](int writer) {
        for (int i = 0; i < k_approvals; ++i) {
            EXPECT_TRUE(record_approved_prefix("tool" + std::to_string(writer) + " run " + std::to_string(i)).ok());
        }
    });
    EXPECT_EQ(load_approved_prefixes().size(), static_cast<size_t>(k_writers * k_approvals));
}

TEST(ApprovedPrefixes, EmptyCommandIsNeverRecordedNorApproved) {
    testing::TempHome home;
    ASSERT_TRUE(record_approved_prefix("  ; ").ok());
    EXPECT_FALSE(home.read(k_file).has_value());
    EXPECT_FALSE(has_approved_prefix(""));
}

TEST(ApprovedPrefixes, AnUnusableFileApprovesNothingAndIsReplaced) {
    struct Case {
        const char* desc;
        std::string content;
    };
    const Case cases[] = {
        {"an object instead of an array", "{\"git push origin\": true}"},
        {"an element that is no text", "[\"git push origin\", 3]"},
        {"malformed JSON", "[\"git push origin\""},
        {"something after the array", "[\"git push origin\"] []"},
        {"not UTF-8", "[\"git push origin\", \"\xff\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        home.write(k_file, c.content);
        EXPECT_TRUE(load_approved_prefixes().empty());
        EXPECT_FALSE(has_approved_prefix("git push origin main"));
        ASSERT_TRUE(record_approved_prefix("ls -la").ok());
        EXPECT_EQ(home.read(k_file), "[\n  \"ls -la\"\n]");
    }
    testing::TempHome home;
    home.write(k_file, " \n[\"git push origin\"]\n ");
    EXPECT_TRUE(has_approved_prefix("git push origin main"));
}

TEST(ApprovedPrefixes, AFolderThatCannotBeMadeIsAnError) {
    testing::TempHome home;
    // A file where the data folder should be.
    home.write(".kelo", "not a folder");
    EXPECT_FALSE(record_approved_prefix("git push origin main").ok());
}

TEST(ApprovedPrefixesPath, FollowsHomeElseTheTemporaryFolder) {
    EXPECT_EQ(approved_prefixes_path_for("/home/u"), "/home/u/.kelo/exec-approved-prefixes.json");
    EXPECT_EQ(approved_prefixes_path_for("/home/u/"), "/home/u/.kelo/exec-approved-prefixes.json");
    EXPECT_EQ(approved_prefixes_path_for(""), ".kelo/exec-approved-prefixes.json");
    const std::string temp = testing::make_temp_dir("prefix-tmp");
    testing::ScopedEnv tmpdir("TMPDIR", temp);
    EXPECT_EQ(approved_prefixes_path_for(std::nullopt), temp + "/.kelo/exec-approved-prefixes.json");
    EXPECT_EQ(approved_prefixes_path_for("\xff"), temp + "/.kelo/exec-approved-prefixes.json");
    testing::remove_tree(temp);
}

TEST(ApprovedPrefixesPath, WithoutHomeTheFileLivesInTheTemporaryFolder) {
    const std::string temp = testing::make_temp_dir("prefix-nohome");
    testing::ScopedEnv tmpdir("TMPDIR", temp);
    testing::ScopedEnv home("HOME", std::nullopt);
    ASSERT_TRUE(record_approved_prefix("git status").ok());
    EXPECT_TRUE(has_approved_prefix("git status -s"));
    EXPECT_TRUE(std::filesystem::exists(temp + "/.kelo/exec-approved-prefixes.json"));
    testing::remove_tree(temp);
}

// Without HOME the folder lies in the shared temporary folder: another user
// may have made it first, and approvals read from there are theirs.
TEST(ApprovedPrefixesPath, ASharedFolderCountsOnlyWhilePrivateToUs) {
    struct Case {
        const char* desc;
        std::function<void(const std::string& folder)> prepare;
    };
    const std::vector<Case> cases = {
        {"writable by others",
         [](const std::string& folder) {
             std::filesystem::create_directory(folder);
             std::filesystem::permissions(folder, std::filesystem::perms::all);
         }},
        {"writable by the group",
         [](const std::string& folder) {
             std::filesystem::create_directory(folder);
             std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_write);
         }},
        {"a link to a private folder",
         [](const std::string& folder) {
             const std::string target = folder + "-target";
             std::filesystem::create_directory(target);
             std::filesystem::permissions(target, std::filesystem::perms::owner_all);
             std::filesystem::create_directory_symlink(target, folder);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string temp = testing::make_temp_dir("prefix-shared");
        testing::ScopedEnv tmpdir("TMPDIR", temp);
        testing::ScopedEnv home("HOME", std::nullopt);
        const std::string folder = temp + "/.kelo";
        c.prepare(folder);
        const std::string planted = (std::filesystem::canonical(folder) / "exec-approved-prefixes.json").string();
        {
            std::ofstream out(planted);
            out << "[\"git push origin\"]";
        }
        EXPECT_FALSE(has_approved_prefix("git push origin main"));
        EXPECT_FALSE(record_approved_prefix("ls -la").ok());
        std::ifstream in(planted);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\"git push origin\"]");
        testing::remove_tree(temp);
    }
    // Only root can give a folder to someone else.
    if (::geteuid() == 0) {
        const std::string temp = testing::make_temp_dir("prefix-foreign");
        testing::ScopedEnv tmpdir("TMPDIR", temp);
        testing::ScopedEnv home("HOME", std::nullopt);
        ASSERT_TRUE(record_approved_prefix("git push origin main").ok());
        ASSERT_TRUE(has_approved_prefix("git push origin main"));
        ASSERT_EQ(::chown((temp + "/.kelo").c_str(), 4242, 4242), 0);
        EXPECT_FALSE(has_approved_prefix("git push origin main"));
        EXPECT_FALSE(record_approved_prefix("ls -la").ok());
        testing::remove_tree(temp);
    }
}

} // namespace
} // namespace kelo
