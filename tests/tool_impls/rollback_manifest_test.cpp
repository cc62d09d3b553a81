// Checks of the rollback manifest file: its exact layout, the time it is
// stamped with, and how it replaces what lies at its path.
#include "tool_impls/rollback_manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/date_window.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// The time is an argument, so an empty one makes the whole text predictable and it can be compared
// byte for byte. Any change of key order, indent or final line feed fails here.
TEST(RollbackManifest, PrintsKeysInByteOrderWithTwoSpacesAndNoFinalLineFeed) {
    const std::string text = rollback_manifest_text(
        "code_patch", {restore_backup_action("/w/报告.md", "/w/报告.md.kelo-bak", "applied_verified")}, "");
    EXPECT_EQ(text, R"({
  "actions": [
    {
      "backup": "/w/报告.md.kelo-bak",
      "path": "/w/报告.md",
      "status": "applied_verified",
      "tool": "move_file",
      "type": "restore_backup"
    }
  ],
  "created_at": "",
  "operation": "code_patch",
  "rollback": {
    "instruction": "按 actions 执行对应 tool 以恢复原状态;restore_backup 表示 move_file backup -> path,move_path 表示 move_file from -> to,delete_path 表示 trash_path path"
  },
  "schema": "kelo.rollback_manifest.v1"
})");
}

// An empty list stays on one line as [], unlike the indented list of a manifest with actions.
TEST(RollbackManifest, NoActionsAreAnEmptyArrayAndQuotesAreEscaped) {
    const std::string text = rollback_manifest_text("code_patch_batch", {}, "");
    EXPECT_NE(text.find("\"actions\": [],\n"), std::string::npos) << text;
    // The C++ literal stands for /a/"x\y", so the JSON must put a backslash before both quotes and
    // before the backslash, and write the tab as \t.
    const std::string quoted = rollback_manifest_text("move_file", {move_path_action("/a/\"x\\y\"", "/b/\t")}, "");
    EXPECT_NE(quoted.find(R"("from": "/a/\"x\\y\"")"), std::string::npos) << quoted;
    EXPECT_NE(quoted.find(R"("to": "/b/\t")"), std::string::npos) << quoted;
}

TEST(RollbackManifest, EachKindCarriesItsToolAndStatus) {
    struct Case {
        const char* desc;
        Json action;
        Json expected;
    };
    // The tool is the one that undoes the step, not the one that made it: a created file names
    // trash_path. For a move the first argument is where the file lies now, so "from" is "/new".
    // Without a backup only a manual restore through write_file is left.
    const Case cases[] = {
        {"move back", move_path_action("/new", "/old"),
         {{"from", "/new"}, {"status", "moved_verified"}, {"to", "/old"}, {"tool", "move_file"}, {"type", "move_path"}}},
        {"created file", delete_path_action("/new"),
         {{"path", "/new"}, {"status", "created_verified"}, {"tool", "trash_path"}, {"type", "delete_path"}}},
        {"no backup", manual_restore_action("/old"),
         {{"path", "/old"}, {"status", "backup_failed"}, {"tool", "write_file"}, {"type", "manual_restore"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(c.action, c.expected);
    }
}

// The stamp cannot be known beforehand. It is read back from the file, checked against the window
// and then used to build the expected text, so the rest is still compared byte for byte.
TEST(WriteRollbackManifest, StampsTheLocalTimeAndReplacesTheEarlierFile) {
    testing::TempHome home;
    const testing::DateWindow window;
    const std::string path = home.write("a.txt.rollback.json", "an older manifest that is longer than the new one");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(write_rollback_manifest(path, "write_file", {delete_path_action("/w/a.txt")}));
    const std::optional<std::string> written = home.read("a.txt.rollback.json");
    ASSERT_TRUE(written);
    const Result<Json> manifest = parse_json(*written);
    ASSERT_TRUE(manifest);
    const std::string created_at = text_or(*manifest, "created_at");
    EXPECT_TRUE(window.holds(created_at));
    EXPECT_EQ(*written, rollback_manifest_text("write_file", {delete_path_action("/w/a.txt")}, created_at));
    // The earlier file had 0644, so the mode is set anew and not taken over from what lay at the
    // path.
    EXPECT_EQ(testing::permission_bits(path), 0600u);
}

// Opening the path for writing would follow the link and overwrite the target. Both the bytes and
// the 0644 of the target are checked, as a change of mode through the link would be damage too.
TEST(WriteRollbackManifest, ReplacesAPlantedLinkWithoutWritingThroughIt) {
    testing::TempHome home;
    const std::string target = home.write("victim.txt", "keep me");
    ::chmod(target.c_str(), 0644);
    const std::string path = home.path() + "/kelo-move-file-1.rollback.json";
    // Without the link the checks below would pass and prove nothing, so a failure here ends the
    // test.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(write_rollback_manifest(path, "move_file", {move_path_action("/b", "/a")}));
    EXPECT_EQ(home.read("victim.txt"), "keep me");
    EXPECT_EQ(testing::permission_bits(target), 0644u);
    EXPECT_EQ(testing::permission_bits(path), 0600u);  // a plain file now, not the link
    EXPECT_NE(home.read("kelo-move-file-1.rollback.json")->find("\"move_path\""), std::string::npos);
}

// Making the folder is left to the caller; the error must not leave a new folder behind either.
TEST(WriteRollbackManifest, AMissingFolderIsAnErrorAndIsNotCreated) {
    testing::TempHome home;
    EXPECT_FALSE(write_rollback_manifest(home.path() + "/gone/m.rollback.json", "write_file", {}));
    EXPECT_FALSE(path_exists(home.path() + "/gone"));
}

} // namespace
} // namespace kelo
