// Checks of the tools that read folders and files, on fixture trees in a
// temporary HOME.
#include "tool_impls/router_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "config/system_helpers.h"
#include "common/files.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// Joins whole pieces, so the count is of pieces and not of bytes: 8000 times "中" gives 24000
// bytes, and zero times gives an empty string.
std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

Json path_args(const std::string& path) { return Json{{"path", path}}; }

// Names that begin with a dot are left out of both the list and the count, so the tree answers 3
// items although it also holds .git. Byte order puts the capital B (0x42) before a (0x61).
TEST(ListDir, ListsVisibleNamesInByteOrder) {
    testing::TempHome home;
    home.write("tree/b", "");
    home.write("tree/B", "");
    home.write("tree/a", "");
    home.write("tree/.git/config", "");
    // This folder has nothing but dot names, so it must answer as an empty folder.
    home.write("hidden/.git/config", "");
    home.write("hidden/.env", "");
    const std::string tree = home.path() + "/tree";
    const std::string hidden = home.path() + "/hidden";
    // The blanks around the path are trimmed before use, and the answer shows the trimmed path.
    EXPECT_EQ(run_list_dir(path_args("  " + tree + " ")), tree + " 里有这些(共 3 项):\nB\na\nb");
    EXPECT_EQ(run_list_dir(path_args(hidden)), hidden + " 是空的");
}

TEST(ListDir, RefusesRelativePathsAndReportsSystemErrors) {
    testing::TempHome home;
    const std::string file = home.write("notes.txt", "x");
    struct Case {
        const char* desc;
        Json args;
        std::string expected;
    };
    // Four shapes of bad argument share one fixed answer, while an absolute path that cannot be
    // listed gets the path and the system's own error text.
    const Case cases[] = {
        {"relative", path_args("Documents"), "路径无效"},
        {"blank", path_args("   "), "路径无效"},
        {"not a text", Json{{"path", 5}}, "路径无效"},
        {"arguments not an object", Json::array({home.path()}), "路径无效"},
        {"a file", path_args(file), "读不了 " + file + ": Not a directory"},
        {"missing", path_args(home.path() + "/gone"), "读不了 " + home.path() + "/gone: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(run_list_dir(c.args), c.expected);
    }
}

// The limit is 8000 characters, not bytes. The mark is added when a further character exists, so
// exactly 8000 come back unmarked.
TEST(ReadFile, CountsCharactersAndMarksTruncation) {
    testing::TempHome home;
    const std::string mark = "\n…(已截断)";
    const std::string ascii = repeat("a", 8000);
    const std::string chinese = repeat("中", 8000);
    // Multi-byte characters across the reader's 64 KiB chunks.
    const std::string straddling = repeat("a", 65535) + repeat("文", 10);
    struct Case {
        const char* desc;
        std::string content;
        std::string expected;
    };
    // In the straddling row the first three-byte character starts at offset 65535, the last byte
    // of the first 65536-byte chunk. A reader that decoded each chunk on its own would report
    // broken text here. In the row with 70000 blanks, the x keeps the file from counting as empty,
    // yet the shown head is 8000 blanks and the mark.
    const Case cases[] = {
        {"8000 ASCII characters", ascii, ascii},
        {"8001 ASCII characters", ascii + "b", ascii + mark},
        {"8000 Chinese characters are 24000 bytes", chinese, chinese},
        {"8001 Chinese characters", chinese + "文", chinese + mark},
        {"short text kept untrimmed", "  hello\n\n", "  hello\n\n"},
        {"blanks and line breaks", " \n\t\r\n\u3000 ", "(文件是空的)"},
        {"empty", "", "(文件是空的)"},
        {"a letter after a chunk of blanks", repeat(" ", 70000) + "x", repeat(" ", 8000) + mark},
        {"characters split across chunks", straddling, repeat("a", 8000) + mark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = home.write("file.txt", c.content);
        EXPECT_EQ(run_read_file(path_args(path)), c.expected);
    }
}

TEST(ReadFile, RefusesWhatIsNotUtf8Text) {
    testing::TempHome home;
    // This is glibc's message for EILSEQ, so the test depends on the C library's wording.
    const std::string illegal = "Invalid or incomplete multibyte or wide character";
    struct Case {
        const char* desc;
        std::string content;
    };
    // A UTF-8 character takes at most four bytes, so a head of 8000 may need 32000 bytes. The bad
    // bytes at offsets 9000 and 27999 lie below that and must be reported even though the first
    // 8000 characters could be shown. The last row ends after two bytes of a three-byte character.
    const Case cases[] = {
        {"GBK bytes", "\xc4\xe3\xba\xc3\xca\xc0\xbd\xe7"},
        {"invalid after the kept characters", repeat("a", 9000) + "\xff"},
        {"invalid within the bytes the head may need", repeat("a", 7999) + repeat(" ", 20000) + "\xc0\x80"},
        {"a character cut off at the end", repeat("a", 10) + "\xe4\xb8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = home.write("legacy.txt", c.content);
        // The answer names the file without its folder, unlike list_dir, which shows the whole
        // path.
        EXPECT_EQ(run_read_file(path_args(path)), "读不了 legacy.txt: " + illegal);
    }
    // Only the bytes the shown head could need are read: what lies past
    // them is never looked at.
    const std::string path = home.write("long.log", repeat("a", 200000) + "\xc0\x80");
    EXPECT_EQ(run_read_file(path_args(path)), repeat("a", 8000) + "\n…(已截断)");
}

// The type is judged through links, but the answer carries the name that was asked for: the link
// to the FIFO is reported as link-to-pipe, not as pipe.
TEST(ReadFile, NeverOpensFifosOrDevices) {
    testing::TempHome home;
    const std::string fifo = home.path() + "/pipe";
    // Opening a FIFO for reading waits until some writer opens it, so a reader that skipped the
    // type check would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = home.path() + "/link-to-pipe";
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const std::string folder = home.path() + "/folder";
    ASSERT_TRUE(create_directories(folder));
    struct Case {
        const char* desc;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        // Each of these would block or never end if it were read.
        {"a FIFO", fifo, "读不了 pipe: not a regular file"},
        {"a link to a FIFO", link, "读不了 link-to-pipe: not a regular file"},
        {"a device that never ends", "/dev/zero", "读不了 zero: not a regular file"},
        {"a folder", folder, "读不了 folder: Is a directory"},
        {"missing", home.path() + "/gone.txt", "读不了 gone.txt: No such file or directory"},
        {"relative", "notes.txt", "路径无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(run_read_file(path_args(c.path)), c.expected);
    }
}

TEST(FileInfo, AnswersTheDescriptionOrItsError) {
    testing::TempHome home;
    const std::string file = home.write("a.txt", "hello");
    // The tool passes on the text of describe_path unchanged. The next check pins its beginning
    // alone, because the mtime after it differs from run to run.
    EXPECT_EQ(run_file_info(path_args(file)), must(describe_path(file)));
    EXPECT_TRUE(run_file_info(path_args(file)).starts_with("已验证存在:文件,大小 5B,mtime "));
    // On failure the answer is the bare error text, with no prefix such as the one read_file puts
    // before its errors.
    EXPECT_EQ(run_file_info(path_args(home.path() + "/missing")), describe_path(home.path() + "/missing").error().text);
    EXPECT_EQ(run_file_info(path_args("a.txt")), "路径无效");
}

} // namespace
} // namespace kelo
