#include "common/file_lock.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "platform/process.h"
#include "support/temp_folder.h"
#include "support/together.h"

namespace kelo {
namespace {

using std::chrono::milliseconds;

// Nobody releases within these: short limits are right.
constexpr milliseconds k_nobody_releases{50};
// What a released lock gets in any case, also on a loaded machine.
constexpr milliseconds k_generous{20000};

TEST(FileLock, TheLockFileLiesBesideTheData) {
    testing::TempFolder folder("lock");
    const std::string data = folder.write("index.json", "{}");
    EXPECT_EQ(lock_file_path(data), data + ".lock");
    {
        Result<FileLock> lock = FileLock::acquire(data);
        ASSERT_TRUE(lock.ok()) << lock.error().text;
        EXPECT_TRUE(path_exists(data + ".lock"));
    }
    // The data file itself is not touched.
    EXPECT_EQ(read_file(data).value(), "{}");
    EXPECT_FALSE(FileLock::acquire(folder.at("missing-folder/index.json")).ok());
}

TEST(FileLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
    testing::TempFolder folder("lock");
    const std::string data = folder.at("memory.md");
    std::optional<Result<FileLock>> first(FileLock::acquire(data));
    ASSERT_TRUE(first->ok());

    // Every lock opens its own descriptor, so threads of one process exclude each other too.
    Result<FileLock> refused = FileLock::acquire(data, {.wait = k_nobody_releases});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text.find(data + ".lock"), std::string::npos) << refused.error().text;
    EXPECT_NE(refused.error().text.find("50 ms"), std::string::npos) << refused.error().text;

    first.reset();
    EXPECT_TRUE(FileLock::acquire(data, {.wait = k_generous}).ok());
}

TEST(FileLock, ReadModifyWritesUnderItLoseNoUpdate) {
    testing::TempFolder folder("lock");
    const std::string data = folder.write("counter", "0");
    constexpr int k_threads = 6;
    constexpr int k_updates = 40;
    testing::run_together(k_threads, [&](int) {
        for (int i = 0; i < k_updates; ++i) {
            Result<FileLock> lock = FileLock::acquire(data, {.wait = k_generous});
            ASSERT_TRUE(lock.ok()) << lock.error().text;
            const int value = std::stoi(read_file(data).value());
            ASSERT_TRUE(write_file_atomic(data, std::to_string(value + 1)).ok());
        }
    });
    EXPECT_EQ(read_file(data).value(), std::to_string(k_threads * k_updates));
}

TEST(FileLock, AHolderThatIsKilledLeavesNothingLocked) {
    testing::TempFolder folder("lock");
    const std::string data = folder.at("apis.json");
    // Another process holds the lock file as Kelo would, and then dies.
    Result<std::unique_ptr<ChildProcess>> holder = ChildProcess::spawn({.spawn = {.argv = {
        "python3", "-c",
        "import fcntl, sys\n"
        "f = open(sys.argv[1], 'a')\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "print('locked', flush=True)\n"
        "sys.stdin.read()\n",
        lock_file_path(data)}}});
    ASSERT_TRUE(holder.ok()) << holder.error().text;
    const LineRead locked = (*holder)->read_line(k_generous);
    ASSERT_EQ(locked.status, LineStatus::Line);
    ASSERT_EQ(locked.line, "locked");

    EXPECT_FALSE(FileLock::acquire(data, {.wait = k_nobody_releases}).ok());
    (*holder)->kill_group();
    ASSERT_TRUE((*holder)->wait_for(k_generous));
    EXPECT_TRUE(FileLock::acquire(data, {.wait = k_generous}).ok());
}

} // namespace
} // namespace kelo
