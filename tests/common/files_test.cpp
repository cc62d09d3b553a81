/*
 * Checks how files are written, appended to, read and set aside, using real files in a folder made
 * for one test and removed after it. A rewrite goes through a temporary name beside its target, so
 * several tests plant things at that name, put links in the way or kill a forked writer, then
 * compare content, mode and the names left in the folder. Umask and size limits belong to the
 * whole process, so tests change them within a scope or in a forked child.
 */
#include "common/files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_lock.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"
#include "support/temp_home.h"
#include "support/trap_files.h"

namespace kelo {
namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testing::make_temp_dir("files"); }
    void TearDown() override { testing::remove_tree(m_dir); }
    std::string m_dir;
};

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const std::string path = m_dir + "/a.json";
    ASSERT_TRUE(write_file_atomic(path, "first").ok());
    ASSERT_TRUE(write_file_atomic(path, "second").ok());
    EXPECT_EQ(read_file(path).value(), "second");
    int entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(m_dir)) ++entries;
    // One entry after two rewrites means that the temporary name is gone as well as the old file.
    EXPECT_EQ(entries, 1);
}

TEST_F(FilesTest, AtomicWriteCreatesWithTheGivenModeAndParents) {
    const std::string path = m_dir + "/deep/er/keys.json";
    ASSERT_TRUE(write_file_atomic(path, "{}", {.mode = 0600, .create_parents_mode = 0700}).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((m_dir + "/deep").c_str(), &info), 0);
    // The mode for parents applies to folders the write had to make; "deep" is the outer one of
    // two, so it is not just the last folder that gets it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// When both an old mode and an asked one exist, the rows agree with their bitwise AND: 0644 and
// 0600 give 0600, and 0400 and 0600 give 0400. The umask matters only for a new file without an
// asked mode.
TEST_F(FilesTest, AtomicWriteKeepsTheModeOfTheFileItReplaces) {
    struct Case {
        const char* desc;
        std::optional<mode_t> existing;  // none: no file yet
        std::optional<mode_t> asked;
        mode_t expected;
    } cases[] = {
        {"a new file gets 0666 less the umask", std::nullopt, std::nullopt, 0644},
        {"a new file gets the given mode exactly", std::nullopt, 0664, 0664},
        {"a 0600 file stays 0600", 0600, std::nullopt, 0600},
        {"kept bits are not narrowed by the umask", 0664, std::nullopt, 0664},
        {"a given mode narrows a wider file", 0644, 0600, 0600},
        {"a given mode never widens a narrower file", 0400, 0600, 0400},
    };
    // The umask is fixed so that the first row can expect 0666 less 022 = 0644 on any machine. The
    // destructor puts the old one back even when a fatal assertion leaves the test early.
    struct UmaskScope {
        mode_t previous = ::umask(022);
        ~UmaskScope() { ::umask(previous); }
    } umask_022;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_dir + "/agent.json";
        ::unlink(path.c_str());
        if (c.existing) {
            ASSERT_TRUE(write_file_atomic(path, "old").ok());
            // The mode is set by chmod because the umask would have taken the group's write bit
            // from 0664 at creation.
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        // This works for the 0400 file too: replacing a file by rename needs write permission on
        // its folder, not on the file.
        ASSERT_TRUE(write_file_atomic(path, "new", {.mode = c.asked}).ok());
        EXPECT_EQ(read_file(path).value(), "new");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask 07777 takes in the setuid, setgid and sticky bits, so one that slipped in would
        // fail the comparison.
        EXPECT_EQ(info.st_mode & 07777, c.expected);
    }
}

TEST_F(FilesTest, AtomicWriteIntoMissingFolderFails) {
    Result<void> written = write_file_atomic(m_dir + "/none/x", "y");
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().text.find("none"), std::string::npos);
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives an empty string for what is no link, since the error goes to the local code and isn't
// thrown. A link replaced by a regular file therefore fails the comparison instead of ending the
// test with an exception.
std::string link_text(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// A rewrite of a data file that is a link (settings kept in a dotfiles
// repository) replaces the file it leads to and leaves the link as it is.
// Before, the first rewrite put a regular file in the link's place and the
// target went stale.
TEST_F(FilesTest, AtomicWriteThroughALinkReplacesItsTarget) {
    struct Case {
        const char* desc;
        // The links from "data/<name>", in order; the last one's target is
        // "dotfiles/<name>".
        std::vector<std::string> hops;
    };
    const Case cases[] = {
        {"an absolute link", {"ABS"}},
        {"a relative link", {"../dotfiles/apis.json"}},
        {"a chain of two links", {"chain", "ABS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Both folders are rebuilt for each row, because symlink(2) fails when its name is already
        // taken.
        testing::remove_tree(m_dir + "/data");
        testing::remove_tree(m_dir + "/dotfiles");
        ASSERT_TRUE(create_directories(m_dir + "/data").ok());
        const std::string target = m_dir + "/dotfiles/apis.json";
        ASSERT_TRUE(write_file_atomic(target, "old", {.create_parents_mode = 0700}).ok());
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        const std::string path = m_dir + "/data/apis.json";
        std::string from = path;
        for (const std::string& hop : c.hops) {
            // "ABS" and "chain" stand for paths that are known only once the test folder exists.
            // Another hop is used as it is written, and a relative one resolves from the link's
            // own folder: "../dotfiles/apis.json" starts at "data", not at the working folder.
            const std::string to = hop == "ABS" ? target : hop == "chain" ? m_dir + "/data/chain.json" : hop;
            ASSERT_EQ(::symlink(to.c_str(), from.c_str()), 0);
            // The next link is made where this one points, so {"chain", "ABS"} gives apis.json ->
            // chain.json -> the target.
            from = to;
        }
        const std::string link_before = link_text(path);

        // The asked 0644 is wider than the target's 0600, so the result must stay 0600. Had the
        // write looked at the link's own mode instead of its target's, the file would have become
        // readable to others.
        ASSERT_TRUE(write_file_atomic(path, "new", {.mode = 0644}).ok());
        EXPECT_EQ(link_text(path), link_before);
        EXPECT_EQ(read_file(target).value_or(""), "new");
        EXPECT_EQ(testing::permission_bits(target), 0600u);
        // Nothing left beside the link or the target.
        std::vector<std::string> names;
        // Names from both folders go into one list, so "apis.json" is expected twice: once as the
        // link and once as the target. A leftover temporary file in either folder would add a
        // name.
        for (const char* folder : {"/data", "/dotfiles"}) {
            for (const auto& entry : std::filesystem::directory_iterator(m_dir + folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.hops.size() == 2 ? std::vector<std::string>{"apis.json", "apis.json", "chain.json"}
                               : std::vector<std::string>{"apis.json", "apis.json"};
        EXPECT_EQ(names, expected);
    }
}

// The temporary file lies beside the target, so the rename stays on the
// target's file system: one beside the link could not be renamed there.
TEST_F(FilesTest, AtomicWriteThroughALinkToAnotherFileSystem) {
    struct stat here {};
    struct stat shm {};
    // Equal device numbers mean one file system, where a rename from the link's folder would work
    // as well and the test would prove nothing.
    if (::stat(m_dir.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    // mkdtemp writes the chosen name over the X's, so this must be an array that can be changed.
    char templ[] = "/dev/shm/kelo-files-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const std::string elsewhere = templ;
    const std::string target = elsewhere + "/index.json";
    ASSERT_TRUE(write_file_atomic(target, "old").ok());
    const std::string path = m_dir + "/index.json";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    // A failure here is not fatal, so the run still gets to the removal of the second folder,
    // which lies outside the one TearDown takes away.
    const Result<void> written = write_file_atomic(path, "new");
    EXPECT_TRUE(written.ok()) << written.error().text;
    EXPECT_EQ(link_text(path), target);
    EXPECT_EQ(read_file(target).value_or(""), "new");
    testing::remove_tree(elsewhere);
}

// A link that leads nowhere, in a loop or to what is no regular file fails
// the write and stays: no file is put in its place, and none where it points.
TEST_F(FilesTest, AtomicWriteThroughALinkThatLeadsNowhereFails) {
    struct Case {
        const char* desc;
        std::string to;
        // A part of the error text that tells the causes apart; the link's own path must be in the
        // message as well, whatever its target is.
        std::string says;
    };
    const Case cases[] = {
        {"a dangling link", m_dir + "/gone/agent.json", "which is not there"},
        {"a dangling link in an existing folder", m_dir + "/gone.json", "which is not there"},
        {"a loop", m_dir + "/agent.json", "Too many levels of symbolic links"},
        // As a device would be: a file renamed over it, as root, took a
        // device's place.
        {"a link to a FIFO", m_dir + "/pipe", "which is not a regular file"},
        {"a link to a folder", m_dir + "/folder", "which is not a regular file"},
    };
    // The FIFO and the folder are made once and serve the whole loop; the checks after it show
    // that no row replaced or filled them.
    ASSERT_EQ(::mkfifo((m_dir + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((m_dir + "/folder").c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_dir + "/agent.json";
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(c.to.c_str(), path.c_str()), 0);
        const Result<void> written = write_file_atomic(path, "{}");
        ASSERT_FALSE(written.ok());
        EXPECT_NE(written.error().text.find(path), std::string::npos) << written.error().text;
        EXPECT_NE(written.error().text.find(c.says), std::string::npos) << written.error().text;
        // The link must still hold the text it was made with, so a failed write neither removes
        // nor redirects it.
        EXPECT_EQ(link_text(path), c.to);
        EXPECT_FALSE(path_exists(m_dir + "/gone.json"));
    }
    struct stat pipe {};
    // lstat looks at the name itself, so a link put in the FIFO's place would not pass for it.
    ASSERT_EQ(::lstat((m_dir + "/pipe").c_str(), &pipe), 0);
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir + "/folder"));
}

// Content that could not be used is kept aside with its bytes before the
// rewrite; for a link, its target's bytes, and the link stays.
TEST_F(FilesTest, AFileSetAsideKeepsItsBytesAndALinkStays) {
    const std::string target = m_dir + "/dotfiles/index.json";
    ASSERT_TRUE(write_file_atomic(target, "no index", {.create_parents_mode = 0700}).ok());
    const std::string linked = m_dir + "/linked.json";
    ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
    const std::string plain = m_dir + "/plain.json";
    ASSERT_TRUE(write_file_atomic(plain, "no index either").ok());

    // The second argument caps the bytes kept, and the result is the path they went to: the file's
    // own path, ".bad-" and an ending the test leaves open.
    const Result<std::string> plain_aside = set_file_aside(plain, 1024);
    ASSERT_TRUE(plain_aside.ok()) << plain_aside.error().text;
    EXPECT_TRUE(plain_aside->starts_with(plain + ".bad-")) << *plain_aside;
    EXPECT_EQ(read_file(*plain_aside).value_or(""), "no index either");
    EXPECT_TRUE(nothing_at(plain));

    const Result<std::string> linked_aside = set_file_aside(linked, 1024);
    ASSERT_TRUE(linked_aside.ok()) << linked_aside.error().text;
    // The copy is named after the link and lies beside it, not beside the target in "dotfiles".
    EXPECT_TRUE(linked_aside->starts_with(linked + ".bad-")) << *linked_aside;
    EXPECT_EQ(read_file(*linked_aside).value_or(""), "no index");
    EXPECT_EQ(link_text(linked), target);
    // The copy must be a file of its own: after this rewrite the target holds "{}" and the copy
    // still holds "no index". That also leaves two bytes behind the link, one more than the cap of
    // 1 tried below.
    ASSERT_TRUE(write_file_atomic(linked, "{}").ok());
    EXPECT_EQ(read_file(target).value_or(""), "{}");
    EXPECT_EQ(read_file(*linked_aside).value_or(""), "no index");
    // Past the cap nothing is set aside: the bytes would not be whole.
    EXPECT_FALSE(set_file_aside(linked, 1).ok());
    EXPECT_EQ(link_text(linked), target);
}

TEST_F(FilesTest, AppendLineAddsOneLineEach) {
    const std::string path = m_dir + "/log.jsonl";
    ASSERT_TRUE(append_line(path, R"({"a":1})").ok());
    ASSERT_TRUE(append_line(path, R"({"b":2})").ok());
    EXPECT_EQ(read_file(path).value(), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(FilesTest, AppendLinesCreatesTheFileEvenForNoLines) {
    const std::string path = m_dir + "/candidates.jsonl";
    // No lines still means that the file is made, empty. The folder is not made: the last check
    // appends into a missing one and fails.
    ASSERT_TRUE(append_lines(path, {}).ok());
    EXPECT_EQ(read_file(path).value(), "");
    const std::vector<std::string> lines = {"{\"a\":1}", "", "{\"b\":2}"};
    ASSERT_TRUE(append_lines(path, lines).ok());
    // The empty string in the middle is a record like the others and leaves a bare line feed.
    EXPECT_EQ(read_file(path).value(), "{\"a\":1}\n\n{\"b\":2}\n");
    EXPECT_FALSE(append_lines(m_dir + "/none/x.jsonl", lines).ok());
}

TEST_F(FilesTest, AppendsStartOnAFreshLineAfterACutOne) {
    struct Case {
        const char* desc;
        std::string before;
        std::vector<std::string> lines;
        std::string after;
    } cases[] = {
        {"a cut last line keeps to itself", "{\"a\":1}\n{\"b\":", {"{\"c\":3}"},
         "{\"a\":1}\n{\"b\":\n{\"c\":3}\n"},
        {"only the first of several lines needs the feed", "{\"cut", {"{\"c\":3}", "{\"d\":4}"},
         "{\"cut\n{\"c\":3}\n{\"d\":4}\n"},
        {"a whole last line gets nothing before", "{\"a\":1}\n", {"{\"c\":3}"}, "{\"a\":1}\n{\"c\":3}\n"},
        {"an empty file gets nothing before", "", {"{\"c\":3}"}, "{\"c\":3}\n"},
    };
    // What decides is whether the file ends in a line feed. After "{\"cut" one is put in before
    // the first new record, so the broken record spoils itself alone; an empty file counts as
    // ending cleanly and gets none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_dir + "/trace.jsonl";
        ASSERT_TRUE(write_file_atomic(path, c.before).ok());
        ASSERT_TRUE(append_lines(path, c.lines).ok());
        EXPECT_EQ(read_file(path).value(), c.after);
    }
}

// Every rewrite of a file goes through its one temporary name: whatever a
// killed writer (or anyone) left there is taken away first, never written
// through, and the file written is a fresh one of the rewrite's own.
TEST_F(FilesTest, AtomicWriteGoesThroughTheFilesOneTemporaryName) {
    struct Case {
        const char* desc;
        // Puts something at the temporary name.
        std::function<void(const std::string& temporary)> plant;
    };
    // This file shows whether a rewrite followed a planted link: with either kind of link at the
    // temporary name, writing through it would change these bytes.
    const std::string other = m_dir + "/other.json";
    const Case cases[] = {
        {"nothing", [](const std::string&) {}},
        {"a killed writer's cut file", [](const std::string& temporary) {
             ASSERT_TRUE(write_new_file(temporary, "{\"cut", 0600).ok());
         }},
        {"a hard link to another file", [&](const std::string& temporary) {
             ASSERT_EQ(::link(other.c_str(), temporary.c_str()), 0);
         }},
        {"a link to another file", [&](const std::string& temporary) {
             ASSERT_EQ(::symlink(other.c_str(), temporary.c_str()), 0);
         }},
        {"a FIFO", [](const std::string& temporary) { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_dir + "/index.json";
        const std::string temporary = temporary_file_path(path);
        EXPECT_EQ(temporary, path + ".tmp");
        ASSERT_TRUE(write_file_atomic(path, "old").ok());
        ASSERT_TRUE(write_file_atomic(other, "another file's").ok());
        // A failed assertion inside the lambda returns from the lambda only; this wrapper ends the
        // test as well, so no row goes on without its plant.
        ASSERT_NO_FATAL_FAILURE(c.plant(temporary));
        ASSERT_TRUE(write_file_atomic(path, "new", {.mode = 0640}).ok());
        EXPECT_EQ(read_file(path).value_or(""), "new");
        EXPECT_EQ(testing::permission_bits(path), 0640u);
        EXPECT_EQ(read_file(other).value_or(""), "another file's");
        // The temporary name is missing from the list: the rename used it up, whatever had been
        // there before.
        EXPECT_EQ(names_in(m_dir), (std::vector<std::string>{"index.json", "other.json"}));
    }
}

// A writer killed in the middle of a rewrite (its file size limit strikes:
// SIGXFSZ ends it inside write(2)) leaves the file as it was and its cut
// temporary file; every later kill leaves that same one, and the next
// rewrite that ends takes it over. Nothing piles up.
TEST_F(FilesTest, AWriterKilledMidRewriteLeavesTheFileWholeAndOneTemporaryFile) {
    const std::string path = m_dir + "/memory.md";
    ASSERT_TRUE(write_file_atomic(path, "as it was\n").ok());
    // The child tries to write more than four times this limit, so the write can't finish before
    // the signal comes.
    constexpr rlim_t k_limit = 64 * 1024;
    constexpr int k_kills = 12;
    for (int kill = 0; kill < k_kills; ++kill) {
        SCOPED_TRACE(kill);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The limit is set in the child alone, after the fork, so the parent's own writes stay
            // free of it.
            const rlimit limit{k_limit, k_limit};
            ::signal(SIGXFSZ, SIG_DFL);
            // Any way out of the child other than the signal ends in _exit, which skips the
            // cleanup of the copied test process, and the parent then sees a process that was not
            // signalled.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
            (void)write_file_atomic(path, std::string(4 * k_limit + static_cast<size_t>(kill), 'x'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed: " << status;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_EQ(read_file(path).value_or(""), "as it was\n");
        EXPECT_EQ(names_in(m_dir), (std::vector<std::string>{"memory.md", "memory.md.tmp"}));
        // The kernel takes bytes up to the limit and raises the signal at the next write beyond
        // it, so the cut file is exactly 65536 bytes long. That it has the same size after each
        // kill shows that the leftover is replaced, not appended to.
        EXPECT_EQ(read_file(temporary_file_path(path)).value_or("").size(), k_limit);
    }
    ASSERT_TRUE(write_file_atomic(path, "rewritten\n").ok());
    EXPECT_EQ(read_file(path).value_or(""), "rewritten\n");
    EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"memory.md"});
}

// A new file has no name until it is whole: a writer killed before it
// publishes it leaves nothing at all.
TEST_F(FilesTest, AWriterKilledBeforeANewFileIsPublishedLeavesNothing) {
    // The pipe tells the parent when the child has written its megabyte but not yet published it;
    // killing it on a timer could strike too early and prove nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        Result<NewFile> file = NewFile::begin(m_dir + "/session-1.jsonl");
        // Leaving here closes the child's end of the pipe without a byte, and the parent, which
        // has closed its own copy of that end, reads end of file instead of waiting forever.
        if (!file || !file->write(std::string(1024 * 1024, 'x'))) ::_exit(1);
        (void)!::write(ready[1], "w", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char written = 0;
    const ssize_t got = ::read(ready[0], &written, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked only after the child has been waited for, so a failure here leaves no zombie behind.
    ASSERT_EQ(got, 1) << "the writer could not write its file";
    EXPECT_TRUE(names_in(m_dir).empty());
}

TEST_F(FilesTest, NewFileIsCreatedExclusivelyWithExactlyItsMode) {
    // Under a umask of 077 a plain creation with 0640 would end up as 0600, so the mode has to be
    // set apart from the creation. The old umask returns with the scope.
    struct UmaskScope {
        mode_t previous = ::umask(077);
        ~UmaskScope() { ::umask(previous); }
    } umask_077;
    const std::string path = m_dir + "/memory.md.1.bak";
    // The length 4 is given because the text holds a NUL byte, at which a plain C string would end
    // after two bytes.
    ASSERT_TRUE(write_new_file(path, std::string("a\xff\0b", 4), 0640).ok());
    EXPECT_EQ(read_file(path).value(), std::string("a\xff\0b", 4));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // An existing file is never overwritten.
    EXPECT_FALSE(write_new_file(path, "other", 0640).ok());
    EXPECT_EQ(read_file(path).value(), std::string("a\xff\0b", 4));
}

// A full disk (a file-size limit here) takes part of a write: the part is
// cut off again, so the file holds whole records only.
TEST_F(FilesTest, AnAppendThatDoesNotFitIsCutOffAgain) {
    // A record that doesn't fit is undone by itself and the records after it are still tried, yet
    // the call as a whole reports an error. In the second row 8 bytes grow to 16 with "b", the 201
    // bytes of the long record would pass 100 and are cut back to 16, and "c" ends at 24.
    struct Case {
        const char* desc;
        std::string before;
        std::vector<std::string> lines;
        std::string after;
    } cases[] = {
        {"one record past the limit", "{\"a\":1}\n", {std::string(200, 'x')}, "{\"a\":1}\n"},
        {"the records before it stay", "{\"a\":1}\n", {"{\"b\":2}", std::string(200, 'x'), "{\"c\":3}"},
         "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n"},
        {"the line feed after a cut record goes with it", "{\"cut", {std::string(200, 'x')}, "{\"cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_dir + "/trace.jsonl";
        ASSERT_TRUE(write_file_atomic(path, c.before).ok());
        {
            // The limit holds for the append alone; the block ends it before the file is read back
            // and before the next row writes its start.
            const testing::FileSizeLimit limit(100);
            const Result<void> appended = append_lines(path, c.lines);
            ASSERT_FALSE(appended.ok());
            EXPECT_NE(appended.error().text.find(path), std::string::npos) << appended.error().text;
        }
        // In the third row the file is back at its 5 bytes: a line feed left behind would make the
        // cut record look finished.
        EXPECT_EQ(read_file(path).value(), c.after);
    }
}

// A new file is there whole or not at all, and never in another's place.
TEST_F(FilesTest, AFileMadeExclusivelyAppearsWholeOrNotAtAll) {
    const std::string path = m_dir + "/session-1.jsonl";
    {
        const testing::FileSizeLimit limit(100);
        EXPECT_FALSE(write_file_exclusive(path, std::string(300, 'x')).ok());
    }
    // Nothing at all: no empty file, no temporary one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), std::filesystem::directory_iterator()), 0);
    // Success carries a flag: true when the file was made, false when the name was taken. A taken
    // name is thus no error, and the caller must look at the flag to know whose content is there.
    Result<bool> made = write_file_exclusive(path, "first\n", 0644, Flush::ToSystem);
    ASSERT_TRUE(made.ok()) << made.error().text;
    EXPECT_TRUE(*made);
    made = write_file_exclusive(path, "second\n");
    ASSERT_TRUE(made.ok()) << made.error().text;
    EXPECT_FALSE(*made);
    EXPECT_EQ(read_file(path).value(), "first\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), std::filesystem::directory_iterator()), 1);

    // Written piece by piece, put in place under another name of its folder.
    Result<NewFile> file = NewFile::begin(m_dir + "/candidate.jsonl");
    ASSERT_TRUE(file.ok()) << file.error().text;
    std::string expected;
    for (int line = 0; line < 5000; ++line) {
        const std::string text = "line " + std::to_string(line) + "\n";
        expected += text;
        ASSERT_TRUE(file->write(text).ok());
    }
    // The final name is given at publishing and may differ from the one at the beginning; the last
    // check shows that the first name never came to hold a file.
    ASSERT_TRUE(file->publish(m_dir + "/chosen.jsonl", Flush::ToDisk).value());
    EXPECT_EQ(read_file(m_dir + "/chosen.jsonl").value(), expected);
    EXPECT_FALSE(path_exists(m_dir + "/candidate.jsonl"));
}

TEST_F(FilesTest, LinesAreReadOneAtATimeWithTheCapOnALine) {
    struct Line {
        std::string text;
        bool too_long;
        // EXPECT_EQ on the two vectors compares element by element and needs this operator.
        bool operator==(const Line&) const = default;
    };
    struct Case {
        const char* desc;
        std::string content;
        std::vector<Line> lines;
    } cases[] = {
        {"line ends, a carriage return before one, a last line without one", "a\nb\r\n\nc",
         {{"a", false}, {"b", false}, {"", false}, {"c", false}}},
        {"a line at the cap, the line end not counted", "12345678\r\n", {{"12345678", false}}},
        {"a line past the cap is marked, the next one is whole", "123456789\nnext\n", {{"", true}, {"next", false}}},
        {"a last line past the cap", "ok\n" + std::string(100000, 'x'), {{"ok", false}, {"", true}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_dir + "/lines";
        ASSERT_TRUE(write_file_atomic(path, c.content).ok());
        std::vector<Line> lines;
        // The cap is 8 bytes and leaves out the line end, so "12345678\r\n" passes and "123456789"
        // does not. A line past the cap arrives with empty text and the mark set, and reading goes
        // on with the next line. Returning true asks for more lines.
        ASSERT_TRUE(read_lines(path, 8, [&](const FileLine& line) {
                        lines.push_back({std::string(line.text), line.too_long});
                        return true;
                    }).ok());
        EXPECT_EQ(lines, c.lines);
    }
    EXPECT_FALSE(read_lines(m_dir + "/missing", 8, [](const FileLine&) { return true; }).ok());
}

TEST_F(FilesTest, ReadersAppendersAndLocksRefuseWhatIsNoRegularFileAtOnce) {
    constexpr size_t limit = 64;
    struct Operation {
        // A plain function pointer takes only lambdas without captures. They can still use the
        // limit, which is a constant expression, and the lock's lambda, which is static, can be
        // named without capturing it.
        const char* desc;
        // The error, or none when the call succeeded.
        std::optional<std::string> (*run)(const std::string& path);
        // True for the whole read alone, the one operation here that must refuse a file for being
        // larger than the limit. A tail read takes the end of such a file, and appends and the
        // lock don't ask for its size.
        bool reads;
        // append_text leaves the wording, and the path, to its caller.
        bool names_path = true;
    };
    static const auto lock_error = [](const std::string& path) -> std::optional<std::string> {
        // The lock file itself is the trap: "<path>.lock" is made a link to it.
        const std::string data = path + ".data";
        // The lock opens its own file, not the data file, so the trap has to sit at the lock
        // file's name.
        std::filesystem::create_symlink(path, lock_file_path(data));
        Result<FileLock> lock = FileLock::acquire(data);
        if (lock) return std::nullopt;
        return lock.error().text;
    };
    const Operation operations[] = {
        {"read_file", [](const std::string& path) -> std::optional<std::string> {
             const Result<std::string> r = read_file(path, {.max_bytes = limit});
             return r ? std::nullopt : std::optional(r.error().text);
         }, true},
        {"read_file tail", [](const std::string& path) -> std::optional<std::string> {
             const Result<std::string> r = read_file(path, {.max_bytes = limit, .tail = true});
             return r ? std::nullopt : std::optional(r.error().text);
         }, false},
        {"append_line", [](const std::string& path) -> std::optional<std::string> {
             const Result<void> r = append_line(path, "{}");
             return r ? std::nullopt : std::optional(r.error().text);
         }, false},
        {"append_text", [](const std::string& path) -> std::optional<std::string> {
             const Result<void, AppendFailure> r = append_text(path, "- note\n");
             return r ? std::nullopt : std::optional(r.error().text);
         }, false, false},
        {"the lock", lock_error, false},
    };
    for (const Operation& operation : operations) {
        // The row's index names its folder, so each operation gets traps of its own and an append
        // that succeeds can't change what the next operation meets.
        const std::string folder = m_dir + "/" + std::to_string(&operation - operations);
        ASSERT_TRUE(create_directories(folder).ok());
        for (const testing::TrapFile& trap : testing::make_trap_files(folder, ".json", limit, "k")) {
            SCOPED_TRACE(std::string(operation.desc) + ": " + trap.desc);
            const bool past_limit = trap.error == too_large_text(limit);
            // status() follows links, so this is the type of what the path leads to; the same type
            // afterwards shows that no regular file was put in the trap's place.
            const std::filesystem::file_type before = std::filesystem::status(trap.path).type();
            const std::optional<std::string> error = operation.run(trap.path);
            // Refused, never replaced.
            EXPECT_EQ(std::filesystem::status(trap.path).type(), before);
            if (past_limit && !operation.reads) {
                // Only a whole read is bounded; the file itself is sound.
                EXPECT_EQ(error, std::nullopt);
                continue;
            }
            ASSERT_TRUE(error);
            EXPECT_NE(error->find(trap.error), std::string::npos) << *error;
            if (operation.names_path) {
                EXPECT_NE(error->find(trap.path), std::string::npos) << *error;
            }
        }
    }
}

TEST_F(FilesTest, ATailReadGivesTheLastWholeLinesThatFit) {
    const struct Case {
        const char* desc;
        std::string content;
        size_t limit;
        std::string tail;
    } cases[] = {
        {"a file within the cap is whole", "a\nb\nc", 5, "a\nb\nc"},
        {"a cut inside a line drops that line", "first\nsecond\nthird\n", 10, "third\n"},
        {"a cut on a line start keeps that line", "first\nsecond\nthird\n", 13, "second\nthird\n"},
        {"a last line longer than the cap leaves nothing", "a\n0123456789", 5, ""},
    };
    // The content of the middle rows is 19 bytes long. With a limit of 10 the tail begins inside
    // "second", and what is left of that line is dropped. With 13 it begins at byte 6, just after
    // a line feed, so "second" is whole and stays; telling the two apart takes a look at the byte
    // before the cut. In the last row the final 5 bytes hold no line start, so nothing is left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string path = m_dir + "/log.jsonl";
        ASSERT_TRUE(write_file_atomic(path, c.content).ok());
        EXPECT_EQ(read_file(path, {.max_bytes = c.limit, .tail = true}).value(), c.tail);
        const Result<std::string> whole = read_file(path, {.max_bytes = c.limit});
        // Without the tail option a file past the limit is an error and never a shortened text, so
        // a caller can't take a part for the whole.
        if (c.content.size() > c.limit) {
            ASSERT_FALSE(whole.ok());
            EXPECT_EQ(whole.error().text, "read: " + path + ": " + too_large_text(c.limit));
        }
    }
}

TEST_F(FilesTest, ReadMissingFileIsAnError) { EXPECT_FALSE(read_file(m_dir + "/missing").ok()); }

// Joining leaves exactly one slash between the parts, whether both bring one or neither does, and
// an empty first part gives a path from the root. A name without a slash has an empty parent,
// while the parent of "/a" is the root itself; a trailing slash means an empty base name.
TEST(Paths, JoinParentAndBaseName) {
    EXPECT_EQ(join_path("/home/u", ".kelo"), "/home/u/.kelo");
    EXPECT_EQ(join_path("/home/u/", "/x"), "/home/u/x");
    EXPECT_EQ(join_path("", ".kelo"), "/.kelo");
    EXPECT_EQ(parent_path("/a/b/c"), "/a/b");
    EXPECT_EQ(parent_path("/a"), "/");
    EXPECT_EQ(parent_path("a"), "");
    EXPECT_EQ(base_name("/a/b.txt"), "b.txt");
    EXPECT_EQ(base_name("/a/"), "");
    EXPECT_EQ(base_name("plain"), "plain");
}

} // namespace
} // namespace kelo
