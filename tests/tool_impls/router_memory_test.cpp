// Checks of `remember` against a real memory.md in a temporary HOME.
#include "tool_impls/router_memory.h"

#include <unistd.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/memory_pipeline.h"
#include "common/files.h"
#include "common/text.h"
#include "config/agent_settings.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

Json note_args(std::string_view note) { return Json{{"note", std::string(note)}}; }

// The surrounding blanks are gone from the answer and from the file, where the note becomes one
// list item with its own line feed.
TEST(Remember, AppendsOneLineAndVerifiesIt) {
    testing::TempHome home;
    EXPECT_EQ(run_remember(note_args("  用户喜欢用网易云听歌 ")),
              "记住了:用户喜欢用网易云听歌(已验证写入 memory.md;rollback:编辑 ~/.kelo/memory.md 删除这一行)");
    EXPECT_EQ(home.read(".kelo/memory.md"), "- 用户喜欢用网易云听歌\n");
}

// Notes are not compared with what the file already has: a repeated note is appended again, and
// both calls report a verified write.
TEST(Remember, TheSameNoteTwiceAddsTwoLines) {
    testing::TempHome home;
    home.write(".kelo/memory.md", "# 记忆\n");
    EXPECT_TRUE(run_remember(note_args("工作文件在 ~/work")).starts_with("记住了:工作文件在 ~/work(已验证"));
    EXPECT_TRUE(run_remember(note_args("工作文件在 ~/work")).starts_with("记住了:工作文件在 ~/work(已验证"));
    EXPECT_EQ(home.read(".kelo/memory.md"), "# 记忆\n- 工作文件在 ~/work\n- 工作文件在 ~/work\n");
}

// A check that compares single lines, as memory_has_note does, cannot find a note that spans two.
// The text is written as given, so its second line stands in the file without a dash, and the
// answer admits that it was not read back.
TEST(Remember, ANoteWithALineBreakIsWrittenButNotVerified) {
    testing::TempHome home;
    EXPECT_EQ(run_remember(note_args("第一行\n第二行")), "记住了:第一行\n第二行(写入后未读回验证)");
    EXPECT_EQ(home.read(".kelo/memory.md"), "- 第一行\n第二行\n");
}

TEST(Remember, AFileWithoutAFinalLineFeedGetsOneBeforeTheNote) {
    testing::TempHome home;
    // A consolidation writes its text without a final line feed.
    ASSERT_TRUE(write_memory_with_backup("", "# 记忆\n- 喜欢咖啡").ok());
    EXPECT_EQ(run_remember(note_args("喜欢茶")),
              "记住了:喜欢茶(已验证写入 memory.md;rollback:编辑 ~/.kelo/memory.md 删除这一行)");
    // Without the added line feed, the new note would be glued to the coffee line and neither
    // would be a list item of its own.
    EXPECT_EQ(home.read(".kelo/memory.md"), "# 记忆\n- 喜欢咖啡\n- 喜欢茶\n");
}

TEST(Remember, NotesRememberedWhileAConsolidationRewritesTheFileAreKept) {
    testing::TempHome home;
    home.write(".kelo/memory.md", "# 记忆\n");
    constexpr int k_rewrites = 60;
    // Bounds the loop below, so a slow consolidation thread cannot make the file grow without end.
    constexpr int k_most_notes = 3000;
    // A consolidation's last step: what it read is still on disk, so its
    // text replaces the file. A note in between would be lost with the old file.
    std::atomic<bool> rewriting{true};
    std::thread consolidation([&rewriting] {
        for (int k = 0; k < k_rewrites; ++k) {
            // The read and the write are separate steps, which leaves a gap for a note to be
            // appended. The write is given the old text as well as the new one. Its result is
            // dropped, since the test asks that the notes survive, not that each of the 60
            // rewrites takes place.
            const std::string old_text = read_memory_md();
            (void)write_memory_with_backup(old_text, old_text + "- 整理 " + std::to_string(k) + "\n");
        }
        // Set after the last rewrite, so notes keep arriving for as long as the file may be
        // replaced, up to the cap.
        rewriting = false;
    });
    int notes = 0;
    while (rewriting && notes < k_most_notes) {
        EXPECT_TRUE(append_memory_note("笔记 " + std::to_string(notes)).ok());
        ++notes;
    }
    // The thread uses a local flag by reference, and the file must be at rest before it is read,
    // so the join comes first.
    consolidation.join();
    const std::vector<std::string> lines = split(read_memory_md(), '\n');
    // Whole lines are looked up. A plain search for note 1 in the text would also be satisfied by
    // note 10.
    const std::set<std::string> kept(lines.begin(), lines.end());
    for (int i = 0; i < notes; ++i) EXPECT_TRUE(kept.contains("- 笔记 " + std::to_string(i))) << i;
}

TEST(Remember, ABlankNoteIsAskedFor) {
    testing::TempHome home;
    EXPECT_EQ(run_remember(note_args(" \t ")), "记什么?");
    EXPECT_EQ(run_remember(Json{{"note", 3}}), "记什么?");
    // The refusal comes before anything is written: memory.md does not exist afterwards.
    EXPECT_FALSE(home.read(".kelo/memory.md"));
}

TEST(Remember, ReportsTheStepThatFailed) {
    struct Case {
        const char* desc;
        // A plain function pointer is enough, as the lambdas capture nothing. An ASSERT inside one
        // of them leaves that lambda alone, not the whole test.
        void (*arrange)(const testing::TempHome&);
        std::string expected_prefix;
        // Writes past 0 bytes fail while the note is written.
        bool full = false;
    };
    const Case cases[] = {
        {"memory.md is a folder",
         [](const testing::TempHome& home) { ASSERT_TRUE(create_directories(home.data_dir() + "/memory.md")); },
         "没记成:打开 memory.md 失败:Is a directory"},
        // A device is refused before anything is written to it.
        {"memory.md is a link to a device",
         [](const testing::TempHome& home) {
             ASSERT_TRUE(create_directories(home.data_dir()));
             ASSERT_EQ(::symlink("/dev/full", (home.data_dir() + "/memory.md").c_str()), 0);
         },
         "没记成:打开 memory.md 失败:not a regular file"},
        // A full disk: the open works, the write does not.
        {"the write fails", [](const testing::TempHome& home) { ASSERT_TRUE(create_directories(home.data_dir())); },
         "没记成:写入 memory.md 失败:File too large", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Each case gets a new HOME, because the arrangements leave different things at the path
        // of memory.md.
        testing::TempHome home;
        c.arrange(home);
        // The limit is set after the folder is arranged and lifted before the check, so it covers
        // the call of the tool and nothing else.
        std::optional<testing::FileSizeLimit> full;
        if (c.full) full.emplace(0);
        const std::string answer = run_remember(note_args("x"));
        full.reset();
        EXPECT_TRUE(answer.starts_with(c.expected_prefix)) << answer;
    }
}

TEST(Remember, ReportsAFolderThatCannotBeMade) {
    testing::TempHome home;
    // A HOME that is a file: nothing can be made inside it.
    testing::ScopedEnv file_home("HOME", home.write("not-a-folder", ""));
    // The path of the data folder runs through a regular file, so mkdir fails with ENOTDIR. The
    // answer gives that step its own wording, apart from the failures to open or write.
    EXPECT_EQ(run_remember(note_args("x")),
              "没记成:建记忆目录失败:mkdir: " + home.path() + "/not-a-folder/.kelo: Not a directory");
}

TEST(MemoryHasNote, ComparesTrimmedLines) {
    testing::TempHome home;
    // With no memory.md at all the answer is false, not an error.
    EXPECT_FALSE(memory_has_note("喜欢咖啡"));
    // The line has leading blanks, trailing blanks and a CR, and must still match once trimmed.
    // The second item begins with the whole text of the first.
    home.write(".kelo/memory.md", "# 记忆\r\n  - 喜欢咖啡  \r\n- 喜欢咖啡因\n");
    EXPECT_TRUE(memory_has_note("喜欢咖啡"));
    EXPECT_TRUE(memory_has_note("喜欢咖啡因"));
    // Both items begin with this text, so a search for a part of a line would wrongly find it.
    EXPECT_FALSE(memory_has_note("喜欢"));
}

} // namespace
} // namespace kelo
