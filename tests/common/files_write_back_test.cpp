// Writes on a file system that takes them and fails later, at fsync or at
// close, as a network share over its quota does (support/faulty_fs): what
// did not land is cut off again or never appears, and the error is told.
// Needs a FUSE mount in a namespace of the test's own (root); skips otherwise.
#include "common/files.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/faulty_fs.h"
#include "support/temp_folder.h"

namespace kelo {
namespace {

using testing::FaultEffect;
using testing::FsOperation;

TEST(FilesWriteBack, WhatDidNotLandIsCutOffOrNeverAppears) {
    const testing::TempFolder temp("write-back");
    const std::string folder = temp.at("share");
    Result<std::unique_ptr<testing::FaultyFs>> share = testing::FaultyFs::mount_over(folder);
    if (!share) GTEST_SKIP() << "no FUSE file system for the test: " << share.error().text;
    enum class Write { Append, AppendToDisk, NewFile, NewFileToSystem, Atomic, Exclusive };
    struct Case {
        const char* desc;
        Write write;
        std::vector<testing::FsFault> faults;
    };
    const std::vector<testing::FsFault> quota = {{.operation = FsOperation::Write, .path_part = "data", .effect = FaultEffect::Lose},
                                                 {.operation = FsOperation::Flush, .path_part = "data"}};
    const testing::FsFault fsync_once{.operation = FsOperation::Fsync, .path_part = "data", .times = 1};
    const testing::FsFault close_once{.operation = FsOperation::Flush, .path_part = "data", .times = 1};
    const Case cases[] = {
        {"an append whose writes are lost and whose close fails", Write::Append, quota},
        {"an append to the disk whose close fails once", Write::AppendToDisk, {close_once}},
        {"an append to the disk whose fsync fails once", Write::AppendToDisk, {fsync_once}},
        {"a new file whose writes are lost and whose close fails", Write::NewFile, quota},
        {"a new file kept with the system whose close fails once", Write::NewFileToSystem, {close_once}},
        {"a new file whose fsync fails once", Write::NewFile, {fsync_once}},
        {"a replaced file whose close fails once", Write::Atomic, {close_once}},
        {"an exclusive file whose writes are lost and whose close fails", Write::Exclusive, quota},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = folder + "/data.jsonl";
        std::filesystem::remove(path);
        const bool existing = c.write == Write::Append || c.write == Write::AppendToDisk || c.write == Write::Atomic;
        const std::string before = "{\"line\":1}\n";
        if (existing) {
            ASSERT_TRUE(write_file_atomic(path, before).ok());
        }
        std::vector<size_t> armed;
        for (const testing::FsFault& fault : c.faults) armed.push_back((**share).add(fault));

        Result<void> written = Result<void>::success();
        const std::string line = "{\"line\":2}";
        switch (c.write) {
        case Write::Append: written = append_line(path, line); break;
        case Write::AppendToDisk: written = append_line(path, line, Flush::ToDisk); break;
        case Write::NewFile:
        case Write::NewFileToSystem: {
            Result<bool> made = write_file_exclusive(path, line + "\n", 0644,
                                                     c.write == Write::NewFile ? Flush::ToDisk : Flush::ToSystem);
            if (!made) {
                written = made.error();
            } else {
                EXPECT_TRUE(*made);
            }
            break;
        }
        case Write::Atomic: written = write_file_atomic(path, line + "\n"); break;
        case Write::Exclusive: written = write_new_file(path, line + "\n", 0600); break;
        }
        for (size_t fault : armed) EXPECT_GE((**share).strikes(fault), 1) << "the fault never struck";
        (**share).clear();

        EXPECT_FALSE(written.ok()) << "the write counted as done";
        if (!written.ok()) {
            EXPECT_NE(written.error().text.find("Input/output error"), std::string::npos) << written.error().text;
        }
        if (existing) {
            EXPECT_EQ(read_file(path).value_or("<unreadable>"), before);
            EXPECT_EQ(temp.names("share"), std::vector<std::string>{"data.jsonl"});
        } else {
            EXPECT_TRUE(temp.names("share").empty()) << "a file that did not land, or its temporary file, is there";
        }
    }

    // Without a fault every one of them lands. This file system has no
    // unnamed files: the new file is written under its fixed temporary
    // name, and what a killed writer left there is taken away first.
    const std::string path = folder + "/data.jsonl";
    std::filesystem::remove(path);
    ASSERT_TRUE(write_new_file(temporary_file_path(path), "{\"cut", 0600).ok());
    ASSERT_TRUE(write_file_exclusive(path, "a\n", 0644, Flush::ToDisk).value_or(false));
    ASSERT_TRUE(append_line(path, "b", Flush::ToDisk).ok());
    ASSERT_TRUE(append_line(path, "c").ok());
    EXPECT_EQ(read_file(path).value_or(""), "a\nb\nc\n");
    EXPECT_FALSE(path_exists(temporary_file_path(path)));
}

} // namespace
} // namespace kelo
