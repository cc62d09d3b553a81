/*
 * Checks two helpers: one assembles a search path from environment variables and fixed system
 * folders, the other describes a path as a short text with its kind, size and modification time.
 * The path tests create real files, folders and links in a temporary folder and set their times
 * explicitly, so the expected texts can be exact. Paths that cannot be described must all give the
 * same error text.
 */
#include "config/system_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

// The description texts, byte for byte.
const std::string verified = "已验证存在:";
const std::string folder_word = "文件夹";
const std::string file = "文件";
const std::string size = ",大小 ";
const std::string bytes_unit = "B";
const std::string mtime = ",mtime ";
const std::string invalid = "路径无效";

TEST(AugmentedPath, JoinsPathHomeFoldersAndSystemFolders) {
    const std::string system = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    struct Case {
        const char* desc;
        // An empty optional means the variable is unset, which differs from an empty value:
        // PATH="" leaves a leading ":" in the result, an unset PATH adds nothing.
        std::optional<std::string> path, home, user_profile;
        std::string expected;
    };
    const Case cases[] = {
        {"path and home", "/a:/b", "/h", std::nullopt, "/a:/b:/h/.cargo/bin:/h/.npm-global/bin:" + system},
        {"no home", "/a", std::nullopt, std::nullopt, "/a:" + system},
        {"neither", std::nullopt, std::nullopt, std::nullopt, system},
        {"empty path still first", "", std::nullopt, std::nullopt, ":" + system},
        {"blank home falls back to USERPROFILE", "/a", "   ", "/u",
         "/a:/u/.cargo/bin:/u/.npm-global/bin:" + system},
        {"home kept untrimmed", std::nullopt, "/h ", std::nullopt, "/h /.cargo/bin:/h /.npm-global/bin:" + system},
        {"path that is not UTF-8 left out", "/a\xFF", std::nullopt, std::nullopt, system},
        {"duplicates stay", "/usr/bin", std::nullopt, std::nullopt, "/usr/bin:" + system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // All three variables are set or cleared in every case, so the values of the machine
        // running the test cannot leak into the result.
        testing::ScopedEnv path("PATH", c.path);
        testing::ScopedEnv home("HOME", c.home);
        testing::ScopedEnv user_profile("USERPROFILE", c.user_profile);
        EXPECT_EQ(augmented_path(), c.expected);
    }
}

class DescribePathTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testing::make_temp_dir("describe"); }
    void TearDown() override { testing::remove_tree(m_dir); }

    // The parameter size hides the label constant of the same name within this function. The time
    // is set after the write, because writing would replace it with the current time.
    std::string make_file(const std::string& name, size_t size, time_t modified) {
        const std::string path = m_dir + "/" + name;
        EXPECT_TRUE(write_file_atomic(path, std::string(size, 'x')).ok());
        set_modified(path, modified);
        return path;
    }
    static bool set_modified(const std::string& path, time_t modified) {
        // The first entry is the access time and the second the modification time; both get whole
        // seconds, so the expected text needs no rounding.
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    }

    std::string m_dir;
};

TEST_F(DescribePathTest, DescribesWhatExists) {
    const std::string empty = make_file("empty.txt", 0, 1700000000);
    const std::string sized = make_file("sized.bin", 1234, 1234567890);
    const std::string at_epoch = make_file("epoch.txt", 3, 0);
    const std::string folder = m_dir + "/sub folder";
    ASSERT_TRUE(create_directories(folder).ok());
    ASSERT_TRUE(set_modified(folder, 1600000000));
    const std::string link = m_dir + "/link";
    // The link's own time is left alone. The expected text carries the target's 1234 bytes and
    // time 1234567890, which shows that the link was followed.
    ASSERT_EQ(::symlink(sized.c_str(), link.c_str()), 0);
    struct Case {
        const char* desc;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"empty file", empty, verified + file + size + "0" + bytes_unit + mtime + "1700000000"},
        {"file size", sized, verified + file + size + "1234" + bytes_unit + mtime + "1234567890"},
        {"modified at the epoch", at_epoch, verified + file + size + "3" + bytes_unit + mtime + "0"},
        {"folder has no size", folder, verified + folder_word + mtime + "1600000000"},
        {"link followed", link, verified + file + size + "1234" + bytes_unit + mtime + "1234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        Result<std::string> described = describe_path(c.path);
        ASSERT_TRUE(described.ok()) << described.error().text;
        EXPECT_EQ(described.value(), c.expected);
    }
    // Anything that is neither a folder nor a link is a file.
    Result<std::string> device = describe_path("/dev/null");
    ASSERT_TRUE(device.ok());
    EXPECT_TRUE(device->starts_with(verified + file + size + "0" + bytes_unit)) << device.value();
}

TEST_F(DescribePathTest, ModifiedBeforeTheEpochLeavesTheTimeOut) {
    const std::string old = make_file("old.txt", 2, 0);
    // One day before the epoch. Some file systems refuse such a time, and others accept the call
    // but store something else, hence the second check through stat below.
    if (!set_modified(old, -86400)) GTEST_SKIP() << "this file system keeps no times before 1970";
    struct stat info {};
    ASSERT_EQ(::stat(old.c_str(), &info), 0);
    if (info.st_mtim.tv_sec >= 0) GTEST_SKIP() << "this file system keeps no times before 1970";
    // The whole time part goes, separator included. Only negative times are treated this way; a
    // time of exactly 0 is still printed, as the epoch case above shows.
    EXPECT_EQ(describe_path(old).value(), verified + file + size + "2" + bytes_unit);
}

TEST_F(DescribePathTest, InvalidPaths) {
    const std::string dangling = m_dir + "/dangling";
    ASSERT_EQ(::symlink((m_dir + "/nowhere").c_str(), dangling.c_str()), 0);
    // The explicit length of 7 keeps the NUL byte inside the text: four characters, the NUL, then
    // two more. Cut off at the NUL it would read "/tmp", a folder that normally exists, and the
    // path would wrongly count as valid.
    const std::string paths[] = {
        "", "   ", "\t\n", m_dir + "/missing.txt", dangling, std::string("/tmp\0/x", 7),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Result<std::string> described = describe_path(path);
        ASSERT_FALSE(described.ok());
        EXPECT_EQ(described.error().text, invalid);
    }
}

} // namespace
} // namespace kelo
