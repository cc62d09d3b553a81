// The one opener of user paths, on real files in a temporary folder: what it
// refuses to open (at once, never waiting), how it bounds a read, and how a
// replacement reaches the file whole or not at all. Failed writes come from a
// file size limit, not from permissions: CI runs as root.
#include "platform/user_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "support/file_size_limit.h"
#include "support/planted_secrets.h"
#include "support/temp_home.h"
#include "support/trap_files.h"
#include "support/temp_folder.h"

namespace kelo {
namespace {

struct UmaskScope {
    explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous); }
    mode_t previous;
};

std::string error_of(const Result<std::string>& result) { return result ? "(read)" : result.error().text; }
std::string error_of(const Result<void>& result) { return result ? "(done)" : result.error().text; }

class UserFiles : public ::testing::Test {
protected:
    testing::TempFolder m_folder{"user-files"};
};

TEST_F(UserFiles, ReadsOnlyRegularFilesAndAnswersTheRestAtOnce) {
    const size_t limit = 64;
    std::vector<testing::TrapFile> cases = testing::make_trap_files(m_folder.path(), ".rs", limit, "needle");
    cases.push_back({"a device named directly", "/dev/null", std::string(k_not_regular_file_text)});
    cases.push_back({"missing", m_folder.at("gone.rs"), "No such file or directory"});
    cases.push_back({"a NUL would name another file", m_folder.at("big.rs") + std::string("\0x", 2),
                     "Invalid argument"});
    cases.push_back({"a file below a file", m_folder.at("big.rs/x"), "Not a directory"});
    for (const testing::TrapFile& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(error_of(read_user_file(c.path, {.max_bytes = limit})), c.error);
        EXPECT_EQ(error_of(read_user_text(c.path, {.max_bytes = limit})), c.error);
        EXPECT_EQ(error_of(read_user_text_pieces(c.path, [](std::string_view) {}, {.max_bytes = limit})), c.error);
    }
    // The FIFO is still a FIFO: nothing was put in its place.
    EXPECT_EQ(testing::permission_bits(m_folder.at("pipe.rs")), 0600u);
    EXPECT_TRUE(std::filesystem::is_fifo(m_folder.at("pipe.rs")));
}

// Places that hold keys are refused by every reader, whatever name leads
// there, with the reason; the rest of the data folder stays readable.
TEST(UserFilesSecrets, PlacesThatHoldKeysAreRefusedWithTheReason) {
    const std::string refused =
        "这里存放密钥或凭据(如 ~/.ssh、Kelo 的 apis.json、进程的环境变量),Kelo 不读取也不显示它的内容";
    testing::TempHome home;
    const testing::PlantedSecrets planted(home, "sk-planted-provider-key");
    testing::TempFolder project("user-files-project");
    project.link("keys.json", home.path() + "/.kelo/apis.json");
    project.link("dot-ssh", home.path() + "/.ssh");
    project.link("environ", "/proc/self/environ");
    std::vector<std::pair<std::string, std::string>> cases;
    for (const testing::PlantedSecrets::Secret& secret : planted.secrets()) cases.push_back({secret.path, secret.path});
    const std::string thread = "/proc/self/task/" + std::to_string(::gettid()) + "/environ";
    cases.insert(cases.end(), {
                                  {"a link to the provider list", project.at("keys.json")},
                                  {"a file through a link to a hidden folder", project.at("dot-ssh/id_ed25519")},
                                  {"a missing file in a hidden folder", home.path() + "/.ssh/id_rsa"},
                                  {"a hidden folder itself", home.path() + "/.aws"},
                                  {"a path with dots", home.path() + "/Documents/../.netrc"},
                                  {"this process's environment", "/proc/self/environ"},
                                  {"by its number", "/proc/" + std::to_string(::getpid()) + "/environ"},
                                  {"a thread's", thread},
                                  {"a link to it", project.at("environ")},
                              });
    for (const auto& [desc, path] : cases) {
        SCOPED_TRACE(desc);
        EXPECT_EQ(error_of(read_user_file(path)), refused);
        EXPECT_EQ(error_of(read_user_text(path)), refused);
        std::string pieces;
        EXPECT_EQ(error_of(read_user_text_pieces(path, [&](std::string_view piece) { pieces += piece; })), refused);
        EXPECT_EQ(pieces, "");
        const Result<TextPrefix> prefix = read_user_text_prefix(path, 4096);
        EXPECT_EQ(prefix ? "(read)" : prefix.error().text, refused);
    }
    // Names that only begin like a hidden one, and the data folder's other
    // files, are read as ever.
    const std::string memory = home.write(".kelo/memory.md", "remembered");
    const std::string similar = home.write(".sshx/notes", "plain");
    const std::string project_env = project.write(".env", "LOCAL=1");
    EXPECT_EQ(read_user_file(memory).value_or(""), "remembered");
    EXPECT_EQ(read_user_file(similar).value_or(""), "plain");
    EXPECT_EQ(read_user_file(project_env).value_or(""), "LOCAL=1");
    EXPECT_FALSE(read_user_file("/proc/self/status").value_or("").empty());
}

TEST_F(UserFiles, TheLimitCountsTheBytesReadNotOnlyTheSizeShown) {
    const std::string exact = m_folder.write("exact.txt", std::string(64, 'x'));
    EXPECT_EQ(read_user_file(exact, {.max_bytes = 64}).value_or(""), std::string(64, 'x'));
    EXPECT_EQ(error_of(read_user_file(exact, {.max_bytes = 63})), "file too large (over 63 bytes)");
    // Files under /proc show the size 0 and still hold bytes.
    EXPECT_FALSE(read_user_file("/proc/self/status").value_or("").empty());
    EXPECT_EQ(error_of(read_user_file("/proc/self/status", {.max_bytes = 10})), "file too large (over 10 bytes)");

    // The default limit: a file one byte past it is refused.
    const std::string big = m_folder.write("default.bin", std::string(k_user_file_byte_limit + 1, 'b'));
    EXPECT_EQ(error_of(read_user_file(big)), too_large_text(k_user_file_byte_limit));
}

TEST_F(UserFiles, TextReadsCheckUtf8WholeOrPieceByPiece) {
    // Three-byte characters across the 64 KiB chunks the reader uses.
    std::string text = "a";
    while (text.size() < 200 * 1024) text += "界面";
    const std::string file = m_folder.write("wide.md", text);
    EXPECT_EQ(read_user_text(file).value_or(""), text);
    std::string joined;
    size_t pieces = 0;
    ASSERT_TRUE(read_user_text_pieces(file, [&](std::string_view piece) {
        EXPECT_TRUE(is_valid_utf8(piece));
        joined.append(piece);
        ++pieces;
    }));
    EXPECT_EQ(joined, text);
    EXPECT_GT(pieces, 1u);

    struct Case {
        const char* desc;
        std::string content;
    };
    const Case bad[] = {
        {"a stray byte", "fn \xff()"},
        {"a character cut at the end", "ok \xe7\x95"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_folder.write("bad.rs", c.content);
        EXPECT_EQ(error_of(read_user_text(path)), k_not_utf8_text);
        EXPECT_EQ(error_of(read_user_text_pieces(path, [](std::string_view) {})),
                  system_error(EILSEQ).text);
        // The bytes themselves are still readable.
        EXPECT_EQ(read_user_file(path).value_or(""), c.content);
    }
}

TEST_F(UserFiles, LooksUpWhatAPathNames) {
    const std::string file = m_folder.write("a.txt", "12345");
    m_folder.link("link.txt", file);
    m_folder.link("dangling.txt", m_folder.at("nowhere"));
    testing::make_fifo(m_folder.at("pipe"));
    struct Case {
        const char* desc;
        std::string path;
        std::optional<PathKind> kind;  // none: nothing is named
        bool anything_there;
    };
    const Case cases[] = {
        {"a file", file, PathKind::Regular, true},
        {"a link to it", m_folder.at("link.txt"), PathKind::Regular, true},
        {"a folder", m_folder.path(), PathKind::Folder, true},
        {"a FIFO", m_folder.at("pipe"), PathKind::Other, true},
        {"a dangling link", m_folder.at("dangling.txt"), std::nullopt, true},
        {"nothing", m_folder.at("nowhere"), std::nullopt, false},
        {"a NUL", file + std::string("\0", 1), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Result<PathInfo> info = look_up_path(c.path);
        ASSERT_EQ(info.ok(), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(info->kind, *c.kind);
        }
        EXPECT_EQ(names_something(c.path), c.kind.has_value());
        EXPECT_EQ(names_folder(c.path), c.kind == PathKind::Folder);
        EXPECT_EQ(names_regular_file(c.path), c.kind == PathKind::Regular);
        EXPECT_EQ(anything_at(c.path), c.anything_there);
    }
    EXPECT_EQ(look_up_path(file)->size, 5);
}

TEST_F(UserFiles, AReplacementKeepsTheModeAndLinksAndLeavesNoTemporary) {
    const std::string target = m_folder.write("real/lib.rs", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    m_folder.link("lib.rs", "real/lib.rs");
    m_folder.link("chain.rs", m_folder.at("lib.rs"));

    ASSERT_TRUE(replace_user_file(m_folder.at("chain.rs"), "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder.at("chain.rs")));
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder.at("lib.rs")));
    EXPECT_EQ(read_file(target).value_or(""), "new");
    EXPECT_EQ(testing::permission_bits(target), 0640u);
    EXPECT_EQ(m_folder.names("real"), std::vector<std::string>{"lib.rs"});
    EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"chain.rs", "lib.rs", "real"}));

    // A dangling link gets its target created; a new file gets 0666 less the umask.
    const UmaskScope umask(027);
    m_folder.link("dangling.rs", "made.rs");
    ASSERT_TRUE(replace_user_file(m_folder.at("dangling.rs"), "made"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder.at("dangling.rs")));
    EXPECT_EQ(read_file(m_folder.at("made.rs")).value_or(""), "made");
    EXPECT_EQ(testing::permission_bits(m_folder.at("made.rs")), 0640u);
}

TEST_F(UserFiles, SomethingThatIsNoRegularFileIsNeverReplaced) {
    testing::make_fifo(m_folder.at("pipe"));
    m_folder.make_dir("folder");
    m_folder.link("device", "/dev/null");
    struct Case {
        const char* desc;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"a FIFO", m_folder.at("pipe"), std::string(k_not_regular_file_text)},
        {"a link to a device", m_folder.at("device"), std::string(k_not_regular_file_text)},
        {"a folder", m_folder.at("folder"), "Is a directory"},
        {"below a missing folder", m_folder.at("none/x.txt"), "No such file or directory"},
        {"a NUL", m_folder.at("x") + std::string("\0y", 2), "Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(error_of(replace_user_file(c.path, "x")), c.error);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(m_folder.at("pipe")));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"device", "folder", "pipe"}));
}

TEST_F(UserFiles, AFailedReplacementLeavesTheOldBytesWhole) {
    const std::string file = m_folder.write("keep.txt", "old bytes");
    Result<void> replaced = Result<void>::success();
    {
        testing::FileSizeLimit limit(64);
        replaced = replace_user_file(file, std::string(200, 'n'));
    }
    EXPECT_EQ(error_of(replaced), "File too large");
    EXPECT_EQ(read_file(file).value_or(""), "old bytes");
    EXPECT_EQ(m_folder.names(), std::vector<std::string>{"keep.txt"});
}

TEST_F(UserFiles, OtherNamesOfAHardLinkedFileKeepTheOldContent) {
    const std::string file = m_folder.write("a.txt", "old");
    ASSERT_EQ(::link(file.c_str(), m_folder.at("b.txt").c_str()), 0);
    ASSERT_TRUE(replace_user_file(file, "new"));
    EXPECT_EQ(read_file(file).value_or(""), "new");
    EXPECT_EQ(read_file(m_folder.at("b.txt")).value_or(""), "old");
}

TEST_F(UserFiles, AReplacementKeepsTheOwnerWhereWeMayChangeIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    const std::string file = m_folder.write("theirs.txt", "old");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(replace_user_file(file, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(read_file(file).value_or(""), "new");
}

TEST_F(UserFiles, ABackupReplacesAPlantedLinkWithTheSourcesBits) {
    const std::string victim = m_folder.write("victim.txt", "keep me");
    const std::string script = m_folder.write("run.sh", "echo\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    m_folder.link("run.sh.bak", victim);
    ASSERT_TRUE(write_user_backup(m_folder.at("run.sh.bak"), "echo\n", script));
    EXPECT_EQ(read_file(victim).value_or(""), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(m_folder.at("run.sh.bak")));
    EXPECT_EQ(testing::permission_bits(m_folder.at("run.sh.bak")), 0755u);
    EXPECT_EQ(error_of(write_user_backup(m_folder.at("x.bak"), "x", m_folder.at("gone"))),
              "No such file or directory");
}

// A record Kelo keeps outside its data folder gets its mode exactly (an
// earlier record's narrower bits stay), replaces a link planted at its name
// without writing through it, and leaves nothing beside it.
TEST_F(UserFiles, ARecordGetsItsModeAndReplacesAPlantedLink) {
    const UmaskScope umask(077);
    struct Case {
        const char* desc;
        std::function<void(const std::string& path)> before;
        unsigned mode;
    };
    const std::string victim = m_folder.write("victim.txt", "keep me");
    const Case cases[] = {
        {"a new record", [](const std::string&) {}, 0644},
        {"an earlier, wider record", [&](const std::string& path) {
             m_folder.write("a.rollback.json", "an earlier record that is longer");
             ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
         }, 0644},
        {"an earlier, narrower record", [&](const std::string& path) {
             m_folder.write("a.rollback.json", "an earlier record");
             ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
         }, 0600},
        {"a planted link", [&](const std::string&) { m_folder.link("a.rollback.json", victim); }, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_folder.at("a.rollback.json");
        ::unlink(path.c_str());
        ASSERT_NO_FATAL_FAILURE(c.before(path));
        ASSERT_TRUE(write_user_record(path, "{}", 0644));
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(read_file(path).value_or(""), "{}");
        EXPECT_EQ(testing::permission_bits(path), c.mode);
        EXPECT_EQ(read_file(victim).value_or(""), "keep me");
        EXPECT_EQ(m_folder.names(), (std::vector<std::string>{"a.rollback.json", "victim.txt"}));
    }
    EXPECT_EQ(error_of(write_user_record(m_folder.at("gone/a.rollback.json"), "{}", 0600)),
              "No such file or directory");
    EXPECT_FALSE(names_something(m_folder.at("gone")));
}

TEST_F(UserFiles, ACopyIsByteForByteUnderAFreshNameOrNothing) {
    const UmaskScope umask(077);
    const std::string bytes("\xff\xfe(GBK)\0tail", 12);
    const std::string file = m_folder.write("private.bin", bytes);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(copy_user_file(file, m_folder.at("copy.bin")));
    EXPECT_EQ(read_file(m_folder.at("copy.bin")).value_or(""), bytes);
    EXPECT_EQ(testing::permission_bits(m_folder.at("copy.bin")), 0640u);

    const std::string victim = m_folder.write("victim.txt", "keep me");
    m_folder.link("planted.bin", victim);
    m_folder.link("dangling.bin", m_folder.at("nowhere"));
    testing::make_fifo(m_folder.at("pipe"));
    struct Case {
        const char* desc;
        std::string from;
        std::string to;
        std::string error;
    };
    const Case cases[] = {
        {"an existing name", file, m_folder.at("copy.bin"), "File exists"},
        {"a planted link", file, m_folder.at("planted.bin"), "File exists"},
        {"a dangling link", file, m_folder.at("dangling.bin"), "File exists"},
        {"a FIFO as the source", m_folder.at("pipe"), m_folder.at("pipe.copy"), std::string(k_not_regular_file_text)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(error_of(copy_user_file(c.from, c.to)), c.error);
    }
    EXPECT_EQ(read_file(victim).value_or(""), "keep me");
    EXPECT_FALSE(anything_at(m_folder.at("nowhere")));
    EXPECT_FALSE(anything_at(m_folder.at("pipe.copy")));

    // A copy cut short by a failed write is removed.
    const std::string large = m_folder.write("large.txt", std::string(4096, 'l'));
    Result<void> copied = Result<void>::success();
    {
        testing::FileSizeLimit limit(1024);
        copied = copy_user_file(large, m_folder.at("large.copy"));
    }
    EXPECT_EQ(error_of(copied), "File too large");
    EXPECT_FALSE(anything_at(m_folder.at("large.copy")));
}

TEST_F(UserFiles, RenameNoReplaceLeavesWhatLiesAtTheDestination) {
    const std::string dir = m_folder.path();
    ASSERT_TRUE(write_file_atomic(dir + "/taken", "kept").ok());
    ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
    struct Case {
        const char* desc;
        std::string to;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"a file", dir + "/taken", "File exists"},
        {"a dangling link", dir + "/dangling", "File exists"},
        {"a NUL in the name", dir + std::string("/free\0taken", 11), "Invalid argument"},
        {"a free name", dir + "/free", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        ASSERT_TRUE(write_file_atomic(dir + "/source", "moved").ok());
        Result<void> renamed = rename_no_replace(dir + "/source", c.to);
        if (c.error) {
            ASSERT_FALSE(renamed.ok());
            EXPECT_EQ(renamed.error().text, *c.error);
            EXPECT_EQ(read_file(dir + "/source").value_or(""), "moved");
        } else {
            EXPECT_TRUE(renamed.ok());
            EXPECT_EQ(read_file(c.to).value_or(""), "moved");
        }
    }
    EXPECT_EQ(read_file(dir + "/taken").value_or(""), "kept");
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/dangling"));
}

} // namespace
} // namespace kelo
