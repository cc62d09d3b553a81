// code_patch and code_diff_preview on real files in a temporary folder.
// Failures are forced without permissions (CI runs as root): a folder at the
// backup path, a name too long for its backup suffix, a file size limit.
#include "tool_impls/code_patch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/date_window.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"
#include "tool_impls/rollback_manifest.h"

namespace kelo {
namespace {

// Loose Json parameters let the refusal cases pass 7 as a path or an array as the old text.
Json patch_args(Json path, Json old_text, Json new_text) {
    return Json{{"path", std::move(path)}, {"old_text", std::move(old_text)}, {"new_text", std::move(new_text)}};
}

// Fits in a folder; with a backup suffix it is too long.
const std::string k_long_name(250, 'n');

// Builds the whole answer for a patch that was written. A single patch uses fixed names beside the
// file, without a number as in a batch, so the next patch of the same file replaces both the
// backup and the manifest. The title shows the base name only, while the rollback part gives full
// paths for the move.
std::string applied(const std::string& path, std::string_view status) {
    const std::string backup = path + ".kelo-bak";
    return "补丁已应用:" + base_name(path) + "(" + std::string(status) + ";backup:" + backup +
           ";rollback_manifest:" + path + ".rollback.json;rollback:move_file " + backup + " -> " + path +
           ";next:运行项目测试命令)";
}

class CodePatch : public ::testing::Test {
protected:
    // The manifest beside `path` as it should read, stamped with the time it
    // states, which must be the local time of the test.
    std::string expected_manifest(const std::string& path, std::string_view status) const {
        // Must run after the patch, since it takes the time from the manifest just written. A
        // failed read or parse leaves the time empty here instead of dereferencing a failed
        // result.
        const Result<std::string> written = read_file(path + ".rollback.json");
        const Result<Json> manifest = parse_json(written ? *written : "");
        const std::string created_at = manifest ? text_or(*manifest, "created_at") : "";
        EXPECT_TRUE(m_window.holds(created_at));
        // The text is rebuilt around that time, so callers can compare the manifest as a whole,
        // layout included, although its time changes with each run.
        return rollback_manifest_text("code_patch", {restore_backup_action(path, path + ".kelo-bak", status)},
                                      created_at);
    }

    // Built with the fixture, so it exists before a test body patches anything and stamps a time.
    const testing::DateWindow m_window;
    testing::TempFolder m_folder{"code-patch"};
};

TEST_F(CodePatch, RefusalsAnswerInOrderAndTouchNothing) {
    // "let x = 1;" stands here twice for the ambiguous match, while "fn a" occurs once and would
    // be a valid old text.
    const std::string file = m_folder.write("a.rs", "fn a() {}\nfn b() {}\nlet x = 1; let x = 1;\n");
    m_folder.make_dir("sub");
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8, so reading this file as text has to fail.
    m_folder.write("bad.rs", "fn \xff\xfe()");
    // The explicit length keeps the NUL inside the string. Cut at the NUL, the path would name the
    // real a.rs, where "fn a" matches once, so a missing check would show as an applied patch.
    const std::string with_nul = std::string(file) + std::string("\0.x", 3);
    struct Case {
        const char* desc;
        Json args;
        std::string patch;
        std::string preview;
    };
    // The path is judged first, then the two texts, then the file, then the number of matches. Two
    // dots are refused even inside a name such as "b..c". The old text is not trimmed: "fn a "
    // finds nothing because the file has "fn a(" there, whereas a trimmed "fn a" would match once
    // and be applied.
    const Case cases[] = {
        {"relative", patch_args("src/a.rs", "a", "b"), "路径无效", "路径无效"},
        {"drive letter", patch_args("C:\\w\\a.rs", "a", "b"), "路径无效", "路径无效"},
        {"two dots inside a name", patch_args("/a/b..c", "a", "b"), "路径无效", "路径无效"},
        {"a NUL would cut the path", patch_args(with_nul, "fn a", "fn z"), "路径无效", "路径无效"},
        {"blank", patch_args("  ", "a", "b"), "路径无效", "路径无效"},
        {"not a text", patch_args(7, "a", "b"), "路径无效", "路径无效"},
        {"empty old text", patch_args(file, "", "b"), "补丁无效:old_text 不能为空", "预览失败:old_text 不能为空"},
        {"old text not a text", patch_args(file, Json::array(), "b"), "补丁无效:old_text 不能为空",
         "预览失败:old_text 不能为空"},
        {"identical", patch_args(file, "fn a", "fn a"), "补丁无效:old_text 和 new_text 相同",
         "预览失败:old_text 和 new_text 相同"},
        {"missing", patch_args(m_folder.at("missing.rs"), "a", "b"),
         "补丁失败:读不了 missing.rs:No such file or directory", "预览失败:读不了 missing.rs:No such file or directory"},
        {"folder", patch_args(m_folder.at("sub"), "a", "b"), "补丁失败:读不了 sub:Is a directory",
         "预览失败:读不了 sub:Is a directory"},
        {"not UTF-8", patch_args(m_folder.at("bad.rs"), "fn", "f"),
         "补丁失败:读不了 bad.rs:stream did not contain valid UTF-8",
         "预览失败:读不了 bad.rs:stream did not contain valid UTF-8"},
        {"no match", patch_args(file, "fn c", "fn d"),
         "补丁失败:old_text 不存在;先 read_file/search 观察真实代码后再改",
         "预览失败:old_text 不存在;先 read_file/search 观察真实代码后再改"},
        {"a trailing blank must be there", patch_args(file, "fn a ", "fn z"),
         "补丁失败:old_text 不存在;先 read_file/search 观察真实代码后再改",
         "预览失败:old_text 不存在;先 read_file/search 观察真实代码后再改"},
        {"two matches", patch_args(file, "let x = 1;", "let x = 2;"),
         "补丁失败:old_text 出现 2 次;请扩大上下文保证唯一匹配",
         "预览失败:old_text 出现 2 次;请扩大上下文保证唯一匹配"},
    };
    const std::vector<std::string> before = m_folder.names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(code_patch(c.args).text, c.patch);
        EXPECT_EQ(code_diff_preview(c.args), c.preview);
        // Compared after both calls in each case, so a backup, manifest or temporary file left
        // behind is blamed on the case that made it.
        EXPECT_EQ(m_folder.names(), before);
    }
    EXPECT_EQ(*read_file(file), "fn a() {}\nfn b() {}\nlet x = 1; let x = 1;\n");
}

TEST_F(CodePatch, AppliesOneReplacementWithBackupAndManifest) {
    const std::string file = m_folder.write("报告.rs", "fn a() {}\nfn b() {}\n");
    // Blanks, tabs and line breaks around the path are dropped, and the answer and the names of
    // the new files use the trimmed path.
    EXPECT_EQ(code_patch(patch_args(" \t" + file + "\n ", "fn b() {}", "fn b() { go(); }")).text,
              applied(file, "已验证补丁生效"));
    EXPECT_EQ(*read_file(file), "fn a() {}\nfn b() { go(); }\n");
    EXPECT_EQ(*read_file(file + ".kelo-bak"), "fn a() {}\nfn b() {}\n");
    EXPECT_EQ(*read_file(file + ".rollback.json"), expected_manifest(file, "applied_verified"));

    // A second patch: the backup then holds the text from before it.
    EXPECT_EQ(code_patch(patch_args(file, "fn a() {}", "")).text, applied(file, "已验证补丁生效"));
    // Only the matched text goes; the line break after "fn a() {}" was not part of it, so an empty
    // first line stays.
    EXPECT_EQ(*read_file(file), "\nfn b() { go(); }\n");
    EXPECT_EQ(*read_file(file + ".kelo-bak"), "fn a() {}\nfn b() { go(); }\n");
}

TEST_F(CodePatch, MatchesDoNotOverlapAndANewTextKeepingItsOldOneIsVerified) {
    // "aa" fits "xaaay" at offsets 1 and 2, but the two overlap and count as one match, so the
    // patch is not refused as ambiguous. The first is replaced: "x" + "b" + "ay" gives "xbay".
    const std::string runs = m_folder.write("runs.md", "xaaay");
    EXPECT_EQ(code_patch(patch_args(runs, "aa", "b")).text, applied(runs, "已验证补丁生效"));
    EXPECT_EQ(*read_file(runs), "xbay");

    // The common edit that extends a line, and one that inserts before an anchor.
    struct Case {
        const char* desc;
        std::string before;
        std::string old_text;
        std::string new_text;
        std::string after;
    };
    const Case cases[] = {
        {"a comment after", "C = 3\nD = 4\n", "C = 3", "C = 3  # checked", "C = 3  # checked\nD = 4\n"},
        {"a line before an anchor", "// anchor\n", "// anchor", "use x;\n// anchor", "use x;\n// anchor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Both cases reuse one file name, so the second also has to replace the backup and the
        // manifest left by the first.
        const std::string file = m_folder.write("kept.py", c.before);
        EXPECT_EQ(code_patch(patch_args(file, c.old_text, c.new_text)).text, applied(file, "已验证补丁生效"));
        EXPECT_EQ(*read_file(file), c.after);
        EXPECT_EQ(*read_file(file + ".rollback.json"), expected_manifest(file, "applied_verified"));
    }
}

TEST_F(CodePatch, AFileThatCannotBeReadBackStaysPatchedButUnverified) {
    // The patch grows the file past the read limit, so the read-back fails.
    const std::string file = m_folder.write("grow.rs", "let a = 1;");
    // The new line has 8 + 80 + 1 = 89 bytes, over the limit of 64, while the original 10 bytes
    // can still be read before the patch.
    const std::string grown = "let a = " + std::string(80, '1') + ";";
    EXPECT_EQ(code_patch(patch_args(file, "let a = 1;", grown), {.max_bytes = 64}).text,
              applied(file, "补丁后未验证:file too large (over 64 bytes)"));
    // The write is not undone when the read-back fails. The answer still says applied, gives the
    // reason it is unverified, and the manifest keeps the way back.
    EXPECT_EQ(*read_file(file), grown);
    EXPECT_EQ(*read_file(file + ".rollback.json"), expected_manifest(file, "applied_unverified"));
}

TEST_F(CodePatch, BackupsReplaceAPlantedLinkAndKeepTheMode) {
    const std::string victim = m_folder.write("victim.txt", "keep me");
    const std::string script = m_folder.write("run.sh", "echo old\n");
    // The execute bits are not what a newly created text file normally gets, so finding 0755 later
    // shows that the mode was carried over to the backup and the rewritten script.
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // The link sits exactly where the backup will go. A copy that followed it would overwrite
    // victim.txt, so the backup has to take the place of the link itself.
    m_folder.link("run.sh.kelo-bak", victim);

    EXPECT_EQ(code_patch(patch_args(script, "old", "new")).text, applied(script, "已验证补丁生效"));
    EXPECT_EQ(*read_file(victim), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(script + ".kelo-bak"));
    EXPECT_EQ(*read_file(script + ".kelo-bak"), "echo old\n");
    EXPECT_EQ(testing::permission_bits(script + ".kelo-bak"), 0755u);
    EXPECT_EQ(testing::permission_bits(script), 0755u);
    EXPECT_EQ(*read_file(script), "echo new\n");
}

TEST_F(CodePatch, ALinkedFileStaysALink) {
    const std::string target = m_folder.write("real/lib.rs", "pub fn old() {}\n");
    // 0640 differs from the usual mode of a new file, so the check below notices if the target is
    // replaced without its permissions.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    m_folder.link("lib.rs", target);
    const std::string link = m_folder.at("lib.rs");

    EXPECT_EQ(code_patch(patch_args(link, "old", "new")).text, applied(link, "已验证补丁生效"));
    // Replacing the path as given would put a regular file where the link was and leave the target
    // with its old text. The write has to reach the target instead.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(*read_file(target), "pub fn new() {}\n");
    EXPECT_EQ(testing::permission_bits(target), 0640u);
    // The backup lies beside the path as given, not beside the target.
    EXPECT_EQ(*read_file(link + ".kelo-bak"), "pub fn old() {}\n");
    // No backup, manifest or temporary file may stay in the target's folder.
    EXPECT_EQ(m_folder.names("real"), std::vector<std::string>{"lib.rs"});
}

TEST_F(CodePatch, AFailedBackupChangesNothing) {
    const std::string file = m_folder.write("a.rs", "old");
    // A folder at the backup path cannot be replaced by a file, which makes the backup fail for
    // root too. The backup comes before the write, so the source keeps its text.
    m_folder.make_dir("a.rs.kelo-bak");
    EXPECT_EQ(code_patch(patch_args(file, "old", "new")).text, "补丁失败:备份失败:Is a directory");
    EXPECT_EQ(*read_file(file), "old");

    // 250 characters plus the 9 of ".kelo-bak" make 259, over the usual limit of 255 bytes for a
    // name.
    const std::string longest = m_folder.write_in_place(k_long_name, "old");
    EXPECT_EQ(code_patch(patch_args(longest, "old", "new")).text, "补丁失败:备份失败:File name too long");
    EXPECT_EQ(*read_file(longest), "old");
    EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"a.rs", "a.rs.kelo-bak", k_long_name}));
}

TEST_F(CodePatch, AFailedWriteLeavesTheOldTextWholeAndNoManifest) {
    const std::string file = m_folder.write("a.rs", "short");
    std::string answer;
    {
        // The 5-byte backup fits under 64 bytes and the 200-byte new text does not, so the failure
        // falls between the backup and the manifest. The block ends the limit before the files are
        // checked.
        testing::FileSizeLimit limit(64);
        answer = code_patch(patch_args(file, "short", std::string(200, 'x'))).text;
    }
    // With no manifest written, the answer itself has to give the move that restores the file.
    EXPECT_EQ(answer, "补丁失败:写入失败:File too large;rollback:move_file " + file + ".kelo-bak -> " + file);
    // The old text must be complete, neither cut short nor partly overwritten, although the write
    // failed midway.
    EXPECT_EQ(*read_file(file), "short");
    EXPECT_EQ(*read_file(file + ".kelo-bak"), "short");
    EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"a.rs", "a.rs.kelo-bak"}));
}

TEST_F(CodePatch, ThePreviewShowsBothPiecesOnOneLineEachAndWritesNothing) {
    const std::string long_piece(600, 'p');
    const std::string file = m_folder.write("view.ts", "const a = 1;\nconst b = 2;\n" + long_piece);
    struct Case {
        const char* desc;
        Json args;
        std::string minus;
        std::string plus;
    };
    // Each piece has to fit on one line, so a line break is shown as a backslash and an n. The 600
    // characters are cut to 500 and an ellipsis, a longer limit than the 300 of the batch preview.
    // A deletion leaves a bare "+ ".
    const Case cases[] = {
        {"line breaks as backslash-n", patch_args(file, "const a = 1;\nconst b", "let b"),
         "- const a = 1;\\nconst b", "+ let b"},
        {"a long piece is clipped", patch_args(file, long_piece, "short"), "- " + std::string(500, 'p') + "…",
         "+ short"},
        {"deletion", patch_args(file, "const a = 1;\n", ""), "- const a = 1;\\n", "+ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(code_diff_preview(c.args),
                  "diff 预览:view.ts\n" + c.minus + "\n" + c.plus +
                      "\n匹配:唯一;风险:会修改 1 处;next:确认后用 code_patch,再运行 test_plan 建议的测试");
    }
    EXPECT_EQ(m_folder.names(), std::vector<std::string>{"view.ts"});
}

} // namespace
} // namespace kelo
