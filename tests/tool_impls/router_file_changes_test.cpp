// Checks of the tools that write, move, create and (do not) delete, on real
// files in a temporary HOME. Nothing here relies on permissions to make a
// write fail: CI runs as root.
#include "tool_impls/router_file_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "config/system_helpers.h"
#include "common/files.h"
#include "support/date_window.h"
#include "support/fake_path.h"
#include "support/file_size_limit.h"
#include "support/trap_files.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"
#include "tool_impls/rollback_manifest.h"
#include "tool_impls/router.h"
#include "tools/dispatch.h"

namespace kelo {
namespace {

// Builds the expected text with the same describe_path the answers are compared to. If that fails,
// "undescribed" makes the comparison fail instead of reading an empty result.
std::string described(const std::string& path) { return describe_path(path).value_or("undescribed"); }

// The backups beside `path`: "<path>.kelo-bak-<nanoseconds>".
std::vector<std::string> backups_of(const std::string& path) {
    std::vector<std::string> found;
    // The whole name must match, digits up to the end, so the manifest "<path>.rollback.json" is
    // not counted as a backup.
    const std::regex pattern(std::filesystem::path(path).filename().string() + R"(\.kelo-bak-[0-9]+)");
    // Looks beside the path as given: for a link that is the folder of the link, not of its
    // target.
    for (const auto& entry : std::filesystem::directory_iterator(parent_path(path))) {
        if (std::regex_match(entry.path().filename().string(), pattern)) found.push_back(entry.path().string());
    }
    return found;
}

// The content is Json and not a string, so that tests can also pass a number or null.
Json write_args(const std::string& path, Json content) { return Json{{"path", path}, {"content", std::move(content)}}; }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A text that does
// not parse gives a null Json, which then fails the caller's comparison.
Json manifest_of(const std::string& path) {
    Result<std::string> text = read_file(path);
    EXPECT_TRUE(text) << path;
    Result<Json> parsed = parse_json(text ? *text : "");
    return parsed ? *parsed : Json();
}

TEST(WriteFile, ANewFileInMissingFoldersGetsADeletePathManifest) {
    testing::TempHome home;
    const testing::DateWindow window;
    // Neither folder exists yet; the tool has to make both before it can write.
    const std::string path = home.path() + "/新建/deep/笔记.txt";
    const std::string answer = run_write_file(write_args(path, "你好")).text;

    EXPECT_EQ(home.read("新建/deep/笔记.txt"), "你好");
    const std::string manifest = path + ".rollback.json";
    EXPECT_EQ(answer, "写好了:笔记.txt(" + described(path) + ";rollback_manifest:" + manifest +
                          ";rollback:可用 trash_path 删除新文件或按 manifest 恢复)");
    // Nothing lay at the path before, so there is nothing to back up and the undo is to trash the
    // new file.
    EXPECT_TRUE(backups_of(path).empty());
    // Read back from the manifest because the expected text below needs the exact stamp.
    const Json created_at = manifest_of(manifest)["created_at"];
    EXPECT_TRUE(window.holds(created_at));
    EXPECT_EQ(read_file(manifest).value_or(""), R"({
  "actions": [
    {
      "path": ")" + path + R"(",
      "status": "created_verified",
      "tool": "trash_path",
      "type": "delete_path"
    }
  ],
  "created_at": ")" + created_at.get<std::string>() + R"(",
  "operation": "write_file",
  "rollback": {
    "instruction": "按 actions 执行对应 tool 以恢复原状态;restore_backup 表示 move_file backup -> path,move_path 表示 move_file from -> to,delete_path 表示 trash_path path"
  },
  "schema": "kelo.rollback_manifest.v1"
})");
    EXPECT_EQ(testing::permission_bits(manifest), 0600u);
}

TEST(WriteFile, AnExistingFileIsBackedUpByteForByteWithItsMode) {
    struct Case {
        const char* desc;
        std::string old_content;
    };
    // The second content would be damaged by any step that treats it as text. Its explicit length
    // carries the bytes behind the NUL; without it the string would end after 13 bytes.
    const Case cases[] = {
        {"UTF-8 text", "旧的内容\n第二行"},
        {"invalid UTF-8 and a NUL", std::string("\xff\xfe\xc3(GBK \xc4\xe3\xba\xc3)\0tail", 19)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        const std::string path = home.write("private.txt", c.old_content);
        // Set before the call, since both the rewritten file and its backup are expected to take
        // over this mode.
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        const std::string answer = run_write_file(write_args(path, "new")).text;

        EXPECT_TRUE(answer.starts_with("写好了:private.txt(已验证存在")) << answer;
        EXPECT_EQ(home.read("private.txt"), "new");
        EXPECT_EQ(testing::permission_bits(path), 0600u);
        const std::vector<std::string> backups = backups_of(path);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(read_file(backups[0]).value_or(""), c.old_content);
        // A backup with a wider mode would open the old content of a private file to other users.
        EXPECT_EQ(testing::permission_bits(backups[0]), 0600u);
        const Json manifest = manifest_of(path + ".rollback.json");
        // The list is compared whole, so exactly one action is allowed, and it must name the
        // backup found on disk.
        EXPECT_EQ(manifest["actions"], Json::array({restore_backup_action(path, backups[0], "write_verified")}));
    }
}

// Content that is not text counts as empty and does not stop the write: the number 7 gives an
// empty file, not "7". Blanks and line breaks at the ends stay, unlike those around the path.
TEST(WriteFile, ContentIsTakenRawAndOnlyTextCounts) {
    testing::TempHome home;
    struct Case {
        const char* desc;
        Json args;
        std::string expected;
    };
    const std::string path = home.path() + "/c.txt";
    // The rows write the same file one after the other, so each one after the first also replaces
    // an earlier file.
    const Case cases[] = {
        {"a number", write_args(path, 7), ""},
        {"missing", Json{{"path", path}}, ""},
        {"null", write_args(path, nullptr), ""},
        {"blanks and line breaks kept", write_args(path, "  \n 缩进\t\n\n"), "  \n 缩进\t\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_TRUE(run_write_file(c.args).text.starts_with("写好了:c.txt(")) << c.desc;
        EXPECT_EQ(home.read("c.txt"), c.expected);
    }
    // The path itself is trimmed.
    EXPECT_TRUE(run_write_file(write_args("  " + path + "\n", "x")).text.starts_with("写好了:c.txt("));
    EXPECT_EQ(home.read("c.txt"), "x");
}

TEST(WriteFile, RefusesPathsThatAreNotPlainAbsolutePaths) {
    testing::TempHome home;
    // Two dots are refused wherever they stand, even in the plain name "a..b.txt". The length 10
    // in the last path covers "/x.txt", the NUL and ".md", so the NUL really reaches the check.
    const std::string cases[] = {
        "notes.txt", "   ", home.path() + "/../x.txt", home.path() + "/a..b.txt",
        home.path() + "/a/..", home.path() + std::string("/x.txt\0.md", 10),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(run_write_file(write_args(path, "x")).text, "路径无效");
    }
    EXPECT_EQ(run_write_file(Json{{"path", 5}}).text, "路径无效");
    // The refusal comes before any change: no folder on the way, no file and no manifest has been
    // made.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(WriteFile, AFailedWriteAnswersTheSystemTextAndWritesNoManifest) {
    testing::TempHome home;
    const std::string file = home.write("plain", "x");
    // "plain" is a file, so no folder can be made or entered at its place. The system's error text
    // follows the colon.
    EXPECT_EQ(run_write_file(write_args(file + "/under.txt", "y")).text, "写不了:Not a directory");
    EXPECT_FALSE(path_exists(file + "/under.txt.rollback.json"));

    // A folder at the path: no backup can be made, and the write fails.
    ASSERT_TRUE(create_directories(home.path() + "/folder"));
    EXPECT_EQ(run_write_file(write_args(home.path() + "/folder", "y")).text, "写不了:Is a directory");
    EXPECT_FALSE(path_exists(home.path() + "/folder.rollback.json"));

    // A FIFO is neither opened (that would wait for a reader) nor replaced.
    const std::string fifo = home.path() + "/pipe";
    testing::make_fifo(fifo);
    // This text comes from a check of the file type and not from a failed system call. Opening a
    // FIFO for writing would block until somebody reads it.
    EXPECT_EQ(run_write_file(write_args(fifo, "y")).text, "写不了:not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(backups_of(fifo).empty());
}

// The content reaches the file whole or not at all, also on the road where
// no backup could be made: a write cut short must not leave a cut file.
TEST(WriteFile, AFailedWriteLeavesTheOldBytesWhole) {
    struct Case {
        const char* desc;
        std::string old_content;
        bool backed_up;
    };
    // The limit below is 64 bytes. The old text of 8 bytes fits, so its backup succeeds and only
    // the write of 200 bytes fails. An old text of 100 bytes does not fit either, so the backup
    // fails as well.
    const Case cases[] = {
        {"with a backup", "old text", true},
        {"the backup copy fails too", std::string(100, 'o'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        const std::string path = home.write("notes.txt", c.old_content);
        std::string answer;
        {
            // Starts after home.write, as the old file of 100 bytes would not fit under it, and
            // ends with this block so that the checks run without it.
            testing::FileSizeLimit limit(64);
            answer = run_write_file(write_args(path, std::string(200, 'n'))).text;
        }
        EXPECT_EQ(answer, "写不了:File too large");
        EXPECT_EQ(home.read("notes.txt"), c.old_content);
        const std::vector<std::string> backups = backups_of(path);
        // ASSERT and not EXPECT, because backups[0] is read below when a backup is due.
        ASSERT_EQ(backups.size(), c.backed_up ? 1u : 0u);
        if (c.backed_up) {
            EXPECT_EQ(read_file(backups[0]).value_or(""), c.old_content);
        }
        // Nothing else is left beside it: no temporary file, no cut backup, no manifest.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), c.backed_up ? 2 : 1);
    }
}

// The tool is given the soft link. The link has to survive, the file it leads to gets the new
// content, and the hard link shows whether the old file was rewritten in place or replaced.
TEST(WriteFile, WritesThroughLinksAndReplacesTheFileWhole) {
    testing::TempHome home;
    const std::string target = home.write("real.txt", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string hard = home.path() + "/hard.txt";
    const std::string soft = home.path() + "/soft.txt";
    // Until the write, both names lead to the same file; writing in place would change the content
    // under both.
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), soft.c_str()), 0);

    EXPECT_TRUE(run_write_file(write_args(soft, "via link")).text.starts_with("写好了:soft.txt("));
    EXPECT_TRUE(std::filesystem::is_symlink(soft));
    EXPECT_EQ(home.read("real.txt"), "via link");
    // The new content is a new file renamed into place: another name of the
    // old one keeps the old bytes.
    EXPECT_EQ(home.read("hard.txt"), "old");
    // A new file would start with a default mode, so 0640 has to be carried over from the old one.
    EXPECT_EQ(testing::permission_bits(target), 0640u);
    // The backup is named after the path that was given, soft.txt, and holds the bytes of the file
    // behind the link.
    ASSERT_EQ(backups_of(soft).size(), 1u);
    EXPECT_EQ(read_file(backups_of(soft)[0]).value_or(""), "old");
}

TEST(WriteFile, SomethingThatCannotBeCopiedGetsAManualRestore) {
    testing::TempHome home;
    // A dangling link exists, but there is nothing to copy.
    const std::string link = home.path() + "/dangling.txt";
    ASSERT_EQ(::symlink((home.path() + "/nowhere.txt").c_str(), link.c_str()), 0);
    EXPECT_TRUE(run_write_file(write_args(link, "z")).text.starts_with("写好了:dangling.txt("));
    // The write goes on without a backup, and the manifest says so: restoring is left to be done
    // by hand instead of naming a backup that does not exist.
    EXPECT_EQ(manifest_of(link + ".rollback.json")["actions"], Json::array({manual_restore_action(link)}));
    EXPECT_TRUE(backups_of(link).empty());
}

class MoveFile : public ::testing::Test {
protected:
    testing::TempHome home;
    // Has to be declared after home, since members are initialised in this order and the folder's
    // path is built from it.
    std::string manifests = home.path() + "/manifests";
    // Made here because write_rollback_manifest does not create missing folders. A fatal assertion
    // works in SetUp but not in a constructor.
    void SetUp() override { ASSERT_TRUE(create_directories(manifests)); }

    // Sends the manifests to a folder of their own, so a test can show that none was written by
    // finding it empty.
    std::string move(const std::string& from, const std::string& to) {
        return run_move_file(Json{{"from", from}, {"to", to}}, {.manifest_folder = manifests}).text;
    }
};

TEST_F(MoveFile, IntoAMissingFolderAnswersTheReverseMove) {
    const std::string from = home.write("报告.txt", "r");
    const std::string to = home.path() + "/归档/2026/报告-final.txt";
    const std::string answer = move(from, to);

    EXPECT_FALSE(path_exists(from));
    EXPECT_EQ(home.read("归档/2026/报告-final.txt"), "r");
    // The groups are the description, the manifest's path and the two ends of the reverse move.
    // The last two stand in the order of the undo: first the new place, then the old one.
    const std::regex shape("移好了:报告\\.txt → 报告-final\\.txt\\((.*);rollback_manifest:(" + manifests +
                           "/kelo-move-file-[0-9]+\\.rollback\\.json);rollback:move_file (.*) -> (.*)\\)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(answer, parts, shape)) << answer;
    EXPECT_EQ(parts[1], described(to));
    EXPECT_EQ(parts[3], to);
    EXPECT_EQ(parts[4], from);
    const std::string manifest = parts[2];
    EXPECT_EQ(testing::permission_bits(manifest), 0600u);
    const Json record = manifest_of(manifest);
    EXPECT_EQ(record["operation"], "move_file");
    // The recorded move starts at the new place and ends at the old one, so it can be carried out
    // as it stands.
    EXPECT_EQ(record["actions"], Json::array({move_path_action(to, from)}));
}

// A plain rename would silently replace b.txt on POSIX systems. Both files must keep their bytes,
// and with nothing moved there is nothing to record.
TEST_F(MoveFile, NeverReplacesAnExistingDestination) {
    const std::string from = home.write("a.txt", "a");
    const std::string to = home.write("b.txt", "b");
    EXPECT_EQ(move(from, to), "移不了:File exists");
    EXPECT_EQ(home.read("a.txt"), "a");
    EXPECT_EQ(home.read("b.txt"), "b");
    EXPECT_TRUE(std::filesystem::is_empty(manifests));
}

TEST_F(MoveFile, AMissingSourceChangesNothing) {
    const std::string from = home.path() + "/gone.txt";
    // The source is checked before the folders of the destination are made; otherwise the failed
    // move would leave an empty "new" behind.
    EXPECT_EQ(move(from, home.path() + "/new/place.txt"), "移不了:" + describe_path(from).error().text);
    EXPECT_FALSE(path_exists(home.path() + "/new"));
    EXPECT_EQ(move("gone.txt", home.path() + "/x"), "路径无效");
    EXPECT_EQ(move(from, "relative/x"), "路径无效");
    EXPECT_TRUE(std::filesystem::is_empty(manifests));
}

// Differs from write_file, which refuses both kinds of dots used here. The path leads through
// sub/.. back into sub, and the answer shows only its last component.
TEST_F(MoveFile, DotDotIsNotChecked) {
    home.write("sub/a..b.txt", "m");
    const std::string answer = move(home.path() + "/sub/../sub/a..b.txt", home.path() + "/c.txt");
    EXPECT_TRUE(answer.starts_with("移好了:a..b.txt → c.txt(")) << answer;
    EXPECT_EQ(home.read("c.txt"), "m");
}

TEST(NewFolder, CreatesOneFolderUnderTheParentOrTheDesktop) {
    testing::TempHome home;
    // Must exist beforehand: new_folder makes one folder and no ancestors.
    ASSERT_TRUE(create_directories(home.path() + "/Desktop"));
    ASSERT_TRUE(create_directories(home.path() + "/work"));
    struct Case {
        const char* desc;
        Json args;
        std::string name;
        std::string folder;
    };
    // A relative parent is not looked up in HOME. "work" exists there, yet the folder lands on the
    // Desktop, just as with a parent that is not text.
    const Case cases[] = {
        {"absolute parent, trimmed", Json{{"name", " 项目 "}, {"parent", " " + home.path() + "/work "}}, "项目",
         home.path() + "/work/项目"},
        {"relative parent", Json{{"name", "项目"}, {"parent", "work"}}, "项目", home.path() + "/Desktop/项目"},
        {"parent no text", Json{{"name", "其他"}, {"parent", 3}}, "其他", home.path() + "/Desktop/其他"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string answer = run_new_folder(c.args);
        EXPECT_EQ(answer, "建好了:" + c.name + "(" + described(c.folder) + ";rollback:trash_path " + c.folder + ")");
        EXPECT_TRUE(is_directory(c.folder));
    }
    // Relies on the second row above, which has already made this folder on the Desktop.
    EXPECT_EQ(run_new_folder(Json{{"name", "项目"}}), "「项目」已经有了");
}

TEST(NewFolder, RefusesNamesWithSeparatorsAndCreatesNoAncestors) {
    testing::TempHome home;
    // Both kinds of separator are refused, so a name cannot lead into another folder. A name of
    // blanks counts as empty after trimming.
    for (const char* name : {"a/b", "a\\b", "", "  "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run_new_folder(Json{{"name", name}, {"parent", home.path()}}), "文件夹叫什么名?");
    }
    EXPECT_EQ(run_new_folder(Json{{"name", "x"}, {"parent", home.path() + "/missing"}}), "没建成 x");
    // No Desktop in this home.
    EXPECT_EQ(run_new_folder(Json{{"name", "y"}}), "没建成 y");
    // Neither "missing" nor "Desktop" was made on the way to the two failures.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

TEST(NewFolder, WithoutAHomeTheTemporaryFolderIsTheParent) {
    testing::TempHome home;
    // Removes HOME for this test only; home.path() still gives the folder, which TMPDIR then names
    // as the fallback.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    testing::ScopedEnv temporary("TMPDIR", home.path());
    EXPECT_EQ(default_folder_parent(), home.path());
    EXPECT_TRUE(run_new_folder(Json{{"name", "t"}}).starts_with("建好了:t("));
    EXPECT_TRUE(is_directory(home.path() + "/t"));
}

// The path is checked first, so a bad or missing one gets its own answer. Only a path that exists
// reaches the fixed refusal, and the file is still there afterwards.
TEST(TrashPath, ChecksAndDescribesButDeletesNothing) {
    testing::TempHome home;
    const std::string file = home.write("keep.txt", "k");
    EXPECT_EQ(run_trash_path(Json{{"path", file}}).text,
              "Windows 版暂未接入回收站删除,避免误删;可以先让我打开文件夹给你手动处理。");
    EXPECT_EQ(home.read("keep.txt"), "k");
    const std::string missing = home.path() + "/gone";
    EXPECT_EQ(run_trash_path(Json{{"path", missing}}).text, "删不了:" + describe_path(missing).error().text);
    EXPECT_EQ(run_trash_path(Json{{"path", home.path() + "/a..b"}}).text, "路径无效");
    EXPECT_EQ(run_trash_path(Json{{"path", "keep.txt"}}).text, "路径无效");
}

TEST(OrganizeFolder, ChecksThePathBeforeOrganising) {
    testing::TempHome home;
    // Nothing the checks let through has a file to move: no manifest is written.
    const std::string file = home.write("files/f.txt", "f");
    // A hidden file is not organised, so this folder counts as having nothing to move.
    home.write("sub/.hidden", "h");
    ASSERT_EQ(::symlink((home.path() + "/sub").c_str(), (home.path() + "/link").c_str()), 0);
    struct Case {
        const char* desc;
        std::string path;
        std::string expected;
    };
    // The missing folder is named by its last component only, "such". "sub/.." is the home itself,
    // which holds two folders and a link but no file to move. The link leads to sub with its one
    // hidden file, and the blank before its path is trimmed.
    const Case cases[] = {
        {"relative", "sub", "整理哪个文件夹?给个绝对路径"},
        {"missing", home.path() + "/no/such", "整理不了:路径不存在:such"},
        {"a file", file, "整理不了:这不是文件夹"},
        {"dots are not checked", home.path() + "/sub/..", "这个文件夹没什么要整理的"},
        {"a link to a folder", " " + home.path() + "/link", "这个文件夹没什么要整理的"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(run_organize_folder(Json{{"path", c.path}}).text, c.expected);
    }
}

TEST(FileChangeTools, AreReachedThroughTheDispatchEntry) {
    testing::TempHome home;
    // Has to come before the first dispatch_tool call, which finds the tools by name.
    install_router_tools();
    const std::string file = home.write("d.txt", "d");
    EXPECT_TRUE(dispatch_tool("write_file", write_args(file, "e"), {}).starts_with("写好了:d.txt("));
    // A refusal is enough to show that the call reached the tool with its arguments, and it
    // changes no file. Here the texts come back as plain strings, without the .text of the direct
    // calls.
    EXPECT_EQ(dispatch_tool("move_file", Json{{"from", "x"}, {"to", "y"}}, {}), "路径无效");
    EXPECT_EQ(dispatch_tool("trash_path", Json{{"path", "x"}}, {}), "路径无效");
    EXPECT_EQ(dispatch_tool("organize_folder", Json{{"path", file}}, {}), "整理不了:这不是文件夹");
    EXPECT_EQ(dispatch_tool("new_folder", Json{{"name", "a/b"}}, {}), "文件夹叫什么名?");
}

} // namespace
} // namespace kelo
