// Batch patches on real files: the list checks, the precheck that reads
// every file before any write, and how a batch stops at the first file that
// fails with a manifest of exactly the files it backed up.
#include "tool_impls/code_patch_batch.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace kelo {
namespace {

// Ends the answers of batches whose manifest lists at least one backup. When the first backup
// fails there is nothing to move back, and the answer stops at the manifest path instead.
const std::string k_next = "rollback:按 manifest move_file backup -> path";

// Takes Json rather than strings so that a case can pass an array as the path or a number as the
// new text and see how a wrong type is handled.
Json patch(Json path, Json old_text, Json new_text) {
    return Json{{"path", std::move(path)}, {"old_text", std::move(old_text)}, {"new_text", std::move(new_text)}};
}
// The vector becomes a Json value explicitly, so an empty one gives an empty array, which has a
// refusal of its own apart from the one for a missing or non-array list.
Json batch(std::vector<Json> patches) { return Json{{"patches", Json(std::move(patches))}}; }

// Fits in a folder; with a backup suffix it is too long.
const std::string k_long_name(250, 'n');

// The manifest path an answer names.
std::string manifest_named(const std::string& answer) {
    std::smatch found;
    // The path is followed by ";" or, when the first backup fails, by the end of the answer. The
    // match stops at ";" or ")", so the manifest folder's path must hold neither character. An
    // answer without a manifest gives "".
    const std::regex pattern("rollback_manifest:([^;)]*)");
    return std::regex_search(answer, found, pattern) ? found[1].str() : "";
}

Json actions_of(const std::string& manifest) {
    Result<std::string> text = read_file(manifest);
    EXPECT_TRUE(text) << manifest;
    // A failed read falls back to "{}", so the helper reports its failed expectations and returns
    // instead of dereferencing a failed result.
    Result<Json> parsed = parse_json(text ? *text : "{}");
    EXPECT_EQ(parsed ? text_or(*parsed, "operation") : "", "code_patch_batch");
    // A manifest without "actions" gives null, which does not equal an empty array. A batch that
    // backed up nothing must therefore still write the empty list.
    return parsed && parsed->contains("actions") ? (*parsed)["actions"] : Json();
}

// An entry describes the way back: the file at `backup` is to be moved onto `path`. The status
// tells how far that file got: "applied_verified", "unverified" after a failed read-back, or
// "backup_only" after a failed write.
Json action(const std::string& path, const std::string& backup, std::string_view status) {
    return Json{{"backup", backup}, {"path", path}, {"status", status}, {"tool", "move_file"}, {"type", "restore_backup"}};
}

// Manifests go to a folder of their own, so m_folder.names() shows just the patched files with
// their backups, and m_manifests.names() shows which batches got as far as a manifest.
class BatchPatch : public ::testing::Test {
protected:
    std::string run(const Json& args) { return code_patch_batch(args, {.manifest_folder = m_manifests.path()}).text; }
    // The batch number of a manifest path ".../kelo-code-patch-batch-{n}.rollback.json".
    static std::string batch_number(const std::string& manifest) {
        std::smatch found;
        // The same number appears in the backup names, which end in "-{n}-{position}". It differs
        // between batches, so the tests read it from the answer and build the expected names from
        // it. A path of another form gives "".
        const std::regex pattern(R"(kelo-code-patch-batch-([0-9]+)\.rollback\.json$)");
        return std::regex_search(manifest, found, pattern) ? found[1].str() : "";
    }

    testing::TempFolder m_folder{"batch"};
    testing::TempFolder m_manifests{"batch-manifests"};
};

TEST_F(BatchPatch, TheListIsCheckedBeforeAnyFileIsRead) {
    const std::string a = m_folder.write("a.rs", "one");
    // All 21 entries name the same missing file. The expected answer speaks of the count, so the
    // limit is applied before paths are compared or opened.
    std::vector<Json> twenty_one(21, patch(m_folder.at("missing.rs"), "x", "y"));
    struct Case {
        const char* desc;
        Json args;
        std::string error;
    };
    // Answers number the entries from 1: in "empty old text" the first entry is valid and the
    // second is reported. Both name a.rs, yet the repeat goes unmentioned, because comparing files
    // belongs to the later precheck. The NUL is built with an explicit length, since a plain
    // literal would end before it.
    const Case cases[] = {
        {"missing", Json::object(), "patches 必须是数组"},
        {"not an array", Json{{"patches", patch(a, "one", "two")}}, "patches 必须是数组"},
        {"empty", batch({}), "patches 不能为空"},
        {"21 entries", batch(twenty_one), "patches 过多,一次最多 20 个"},
        {"not an object", batch({patch(a, "one", "two"), Json("x")}), "第 2 个补丁路径无效"},
        {"path not a text", batch({patch(Json::array({a}), "one", "two")}), "第 1 个补丁路径无效"},
        {"relative", batch({patch("a.rs", "one", "two")}), "第 1 个补丁路径无效"},
        {"two dots", batch({patch(m_folder.at("x..y.rs"), "one", "two")}), "第 1 个补丁路径无效"},
        {"NUL", batch({patch(a + std::string("\0", 1), "one", "two")}), "第 1 个补丁路径无效"},
        {"empty old text", batch({patch(a, "one", "two"), patch(a, "", "two")}), "第 2 个补丁 old_text 不能为空"},
        {"identical", batch({patch(a, "one", "one")}), "第 1 个补丁 old_text 和 new_text 相同"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(code_patch_batch_preview(c.args), "批量预览失败:" + c.error);
        EXPECT_EQ(run(c.args), "批量补丁失败:" + c.error);
    }
    // A refusal may leave neither a backup nor a manifest, even where the first entry was a valid
    // patch.
    EXPECT_EQ(m_folder.names(), std::vector<std::string>{"a.rs"});
    EXPECT_TRUE(m_manifests.names().empty());
}

TEST_F(BatchPatch, PrecheckFailuresChangeNothing) {
    const std::string a = m_folder.write("a.rs", "alpha beta");
    const std::string b = m_folder.write("b.rs", "twice twice");
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue one, so this content is not
    // valid text.
    m_folder.write("bad.rs", "\xc3\x28");
    m_folder.link("link.rs", a);
    struct Case {
        const char* desc;
        std::vector<Json> patches;
        std::string error;
    };
    // Files are compared by where the path leads: blanks around it, a "./" component and a
    // symbolic link all end at a.rs. The answer uses the name as given, so the link case says
    // link.rs. In the rows with two patches the first would apply by itself, so a write made
    // before the second was checked would show in the final read of a.rs.
    const Case cases[] = {
        {"same text", {patch(a, "alpha", "x"), patch(" " + a + " ", "beta", "y")}, "同一批次重复文件 a.rs"},
        {"a dot component", {patch(a, "alpha", "x"), patch(m_folder.at("./a.rs"), "beta", "y")},
         "同一批次重复文件 a.rs"},
        {"a link to the same file", {patch(a, "alpha", "x"), patch(m_folder.at("link.rs"), "beta", "y")},
         "同一批次重复文件 link.rs"},
        {"unreadable", {patch(a, "alpha", "x"), patch(m_folder.at("gone.rs"), "a", "b")},
         "读不了 gone.rs:No such file or directory"},
        {"not UTF-8", {patch(m_folder.at("bad.rs"), "a", "b")}, "读不了 bad.rs:stream did not contain valid UTF-8"},
        {"no match", {patch(a, "alpha", "x"), patch(b, "thrice", "y")}, "b.rs old_text 不存在"},
        {"two matches", {patch(b, "twice", "once")}, "b.rs old_text 出现 2 次;请扩大上下文保证唯一匹配"},
    };
    const std::vector<std::string> before = m_folder.names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // For a failed precheck the preview has a prefix of its own, different from the one for a
        // malformed list. The batch uses one prefix for both.
        EXPECT_EQ(code_patch_batch_preview(batch(c.patches)), "预检失败:" + c.error);
        EXPECT_EQ(run(batch(c.patches)), "批量补丁失败:" + c.error);
        EXPECT_EQ(m_folder.names(), before);
    }
    EXPECT_TRUE(m_manifests.names().empty());
    EXPECT_EQ(*read_file(a), "alpha beta");
}

TEST_F(BatchPatch, ThePreviewListsEveryFileOnceMatched) {
    const std::string a = m_folder.write("a.rs", "fn main() {\n}\n");
    // The 400 characters are matched whole but shown as 300 and an ellipsis. Line breaks are shown
    // as a backslash and an n, which JSON escapes once more. The empty new text is accepted as a
    // deletion.
    const std::string b = m_folder.write("界面.ts", std::string(400, 'q'));
    EXPECT_EQ(code_patch_batch_preview(batch({patch(a, "fn main() {\n", "fn main() { run();\n"),
                                              patch(b, std::string(400, 'q'), "")})),
              R"({"count":2,"files":[{"matches":1,"new":"fn main() { run();\\n","old":"fn main() {\\n","path":")" +
                  a + R"("},{"matches":1,"new":"","old":")" + std::string(300, 'q') + R"(…","path":")" + b +
                  R"("}],"next":"确认后用 code_patch_batch,再运行 test_plan/run_tests/code_report","schema":"kelo.code_patch_batch_preview.v1","status":"ready"})");
    EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"a.rs", "界面.ts"}));
}

TEST_F(BatchPatch, TwentyFilesAreAppliedAndVerified) {
    std::vector<Json> patches;
    std::vector<std::string> paths;
    // Counting starts at 1 because a first patch from "v = 0" to "v = 0" would be refused as
    // identical. Twenty is the largest batch allowed.
    for (int index = 1; index <= 20; ++index) {
        paths.push_back(m_folder.write("f" + std::to_string(index) + ".rs", "let v = 0;"));
        patches.push_back(patch(paths.back(), "v = 0", "v = " + std::to_string(index)));
    }
    const Json preview = *parse_json(code_patch_batch_preview(batch(patches)));
    EXPECT_EQ(preview["count"], 20);
    for (const Json& entry : preview["files"]) EXPECT_EQ(entry["matches"], 1);

    const std::string answer = run(batch(patches));
    const std::string manifest = manifest_named(answer);
    EXPECT_EQ(answer, "批量补丁已应用:20 个(已全量验证;rollback_manifest:" + manifest + ";" + k_next +
                          ";next:运行项目测试命令)");
    EXPECT_EQ(parent_path(manifest), m_manifests.path());
    const std::string n = batch_number(manifest);
    ASSERT_FALSE(n.empty()) << manifest;
    Json expected = Json::array();
    for (size_t index = 0; index < paths.size(); ++index) {
        // The last part is the position counted from 1: f1.rs, at index 0, has a backup ending in
        // "-1" and now reads "let v = 1;".
        const std::string backup = paths[index] + ".kelo-bak-" + n + "-" + std::to_string(index + 1);
        expected.push_back(action(paths[index], backup, "applied_verified"));
        EXPECT_EQ(*read_file(backup), "let v = 0;");
        EXPECT_EQ(*read_file(paths[index]), "let v = " + std::to_string(index + 1) + ";");
    }
    EXPECT_EQ(actions_of(manifest), expected);

    // A second batch on the same files keeps the first batch's backups.
    const std::string again = run(batch({patch(paths[0], "v = 1", "v = 0")}));
    // paths[0] is again the first entry of its batch, so with a repeated number its backup would
    // get the same name and "let v = 0;" would be replaced by "let v = 1;".
    EXPECT_NE(batch_number(manifest_named(again)), n);
    EXPECT_TRUE(path_exists(paths[0] + ".kelo-bak-" + n + "-1"));
    EXPECT_EQ(m_manifests.names().size(), 2u);
}

TEST_F(BatchPatch, NewTextsThatKeepTheirOldTextsAreVerified) {
    const std::string a = m_folder.write("a.py", "C = 3\nD = 4\n");
    const std::string b = m_folder.write("b.rs", "// anchor\n");
    // After these patches each old text still occurs once in its file, so the read-back cannot
    // take a remaining old text as a sign that the write failed.
    const std::string answer =
        run(batch({patch(a, "C = 3", "C = 3  # checked"), patch(b, "// anchor", "use x;\n// anchor")}));
    const std::string manifest = manifest_named(answer);
    EXPECT_EQ(answer, "批量补丁已应用:2 个(已全量验证;rollback_manifest:" + manifest + ";" + k_next +
                          ";next:运行项目测试命令)");
    const std::string n = batch_number(manifest);
    EXPECT_EQ(actions_of(manifest), Json::array({action(a, a + ".kelo-bak-" + n + "-1", "applied_verified"),
                                                 action(b, b + ".kelo-bak-" + n + "-2", "applied_verified")}));
    EXPECT_EQ(*read_file(a), "C = 3  # checked\nD = 4\n");
    EXPECT_EQ(*read_file(b), "use x;\n// anchor\n");
}

TEST_F(BatchPatch, ASecondFileFailingItsReadBackStopsTheBatch) {
    const std::string a = m_folder.write("a.rs", "old a");
    const std::string b = m_folder.write("b.rs", "old b");
    const std::string c = m_folder.write("c.rs", "old c");
    // b's new text grows it past the read limit, so its read-back fails.
    const std::string grown(100, 'b');
    // With a limit of 64 bytes the three 5-byte originals pass the precheck, while b.rs at 100
    // bytes can be written but not read again.
    const std::string answer = code_patch_batch(
        batch({patch(a, "old a", "new a"), patch(b, "old b", grown), patch(c, "old c", "new c")}),
        {.manifest_folder = m_manifests.path(), .read = {.max_bytes = 64}}).text;
    const std::string manifest = manifest_named(answer);
    EXPECT_EQ(answer, "批量补丁失败:写后未验证:b.rs;rollback_manifest:" + manifest + ";" + k_next);
    const std::string n = batch_number(manifest);
    // b.rs already holds its new text, so it must be listed with its backup although nothing
    // confirmed the write. c.rs was not reached and has neither an entry nor a backup.
    EXPECT_EQ(actions_of(manifest), Json::array({action(a, a + ".kelo-bak-" + n + "-1", "applied_verified"),
                                                 action(b, b + ".kelo-bak-" + n + "-2", "unverified")}));
    EXPECT_EQ(*read_file(a), "new a");
    EXPECT_EQ(*read_file(b), grown);
    EXPECT_EQ(*read_file(c), "old c");
    EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"a.rs", "a.rs.kelo-bak-" + n + "-1", "b.rs",
                                                                   "b.rs.kelo-bak-" + n + "-2", "c.rs"}));
}

TEST_F(BatchPatch, AFirstBackupThatFailsLeavesAnEmptyManifest) {
    const std::string& name = k_long_name;
    // 250 characters plus the 10 of ".kelo-bak-" make 260 before any number is added, over the 255
    // bytes that common Linux file systems allow in a name.
    const std::string first = m_folder.write_in_place(name, "old");
    const std::string second = m_folder.write("b.rs", "old");
    const std::string answer = run(batch({patch(first, "old", "new"), patch(second, "old", "new")}));
    const std::string manifest = manifest_named(answer);
    EXPECT_EQ(answer, "批量补丁失败:备份失败:" + name + ":File name too long;已应用 0 个;rollback_manifest:" + manifest);
    // The manifest exists even though no backup was made, and its list is empty. The second file
    // could have been patched, but the batch does not go on past a failure.
    EXPECT_EQ(actions_of(manifest), Json::array());
    EXPECT_EQ(*read_file(first), "old");
    EXPECT_EQ(*read_file(second), "old");
    EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"b.rs", name}));
}

TEST_F(BatchPatch, AFailedWriteKeepsItsBackupInTheManifest) {
    const std::string a = m_folder.write("a.rs", "old a");
    const std::string b = m_folder.write("b.rs", "old b");
    // Declared outside the block so that the limit is gone before the manifest and the files are
    // checked.
    std::string answer;
    {
        // Big enough for the backups and the manifest, not for b's new text.
        testing::FileSizeLimit limit(4096);
        answer = run(batch({patch(a, "old a", "new a"), patch(b, "old b", std::string(8192, 'b'))}));
    }
    const std::string manifest = manifest_named(answer);
    EXPECT_EQ(answer, "批量补丁失败:写入失败:b.rs:File too large;rollback_manifest:" + manifest + ";" + k_next);
    const std::string n = batch_number(manifest);
    // "backup_only" means the backup was made but the file still has its old text, so moving the
    // backup onto it would not change its content.
    EXPECT_EQ(actions_of(manifest), Json::array({action(a, a + ".kelo-bak-" + n + "-1", "applied_verified"),
                                                 action(b, b + ".kelo-bak-" + n + "-2", "backup_only")}));
    EXPECT_EQ(*read_file(a), "new a");
    EXPECT_EQ(*read_file(b), "old b");
}

TEST(ParsePatchList, KeepsTheEntriesInOrderTrimmed) {
    // Only the path is trimmed, because blanks in an old text are part of what must match. A new
    // text that is no text, here the number 3, is read as empty, which turns the patch into a
    // deletion.
    const Result<std::vector<PatchSpec>> specs =
        parse_patch_list(batch({patch(" /p/a.rs\n", " x ", ""), patch("/p/b.rs", "y", 3)}));
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 2u);
    EXPECT_EQ((*specs)[0].path, "/p/a.rs");
    EXPECT_EQ((*specs)[0].old_text, " x ");
    EXPECT_EQ((*specs)[1].new_text, "");
}

} // namespace
} // namespace kelo
