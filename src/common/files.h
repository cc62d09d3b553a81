// Whole-file reads and writes, atomic replacement and JSONL appends for Kelo's
// own data folder. Paths are texts with forward slashes. Reads and appends
// open regular files only (links followed) and never block
// (common/regular_file); reads stop at a cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/regular_file.h"
#include "common/result.h"

namespace kelo {

// Caps by kind of file; a file past its cap reads as one that cannot be read.
// Settings a person writes or Kelo keeps small (apis.json, agent.json, .env,
// mcp.json, the approved prefixes): real ones hold a few KB.
inline constexpr size_t k_settings_file_byte_limit = 1024 * 1024;
// Memory, task state, mcp.pids (a line per server started since the last
// reaping) and the end of an append-only log that is read.
inline constexpr size_t k_data_file_byte_limit = 16 * 1024 * 1024;
// The session index (10,000 sessions are about 2.7 MB) and a rollout (lines
// stay short, since long texts are cut before they are stored).
inline constexpr size_t k_session_file_byte_limit = 64 * 1024 * 1024;

struct ReadOptions {
    // A longer file fails with too_large_text.
    size_t max_bytes = k_data_file_byte_limit;
    // For logs read from their end: a longer file gives its last whole lines
    // that fit in max_bytes instead of failing.
    bool tail = false;
    // The buffer is sized from the file's size once, with at least this many
    // bytes left over for a reader that reads past the end.
    size_t spare_capacity = 0;
};

// The whole file, or its end (ReadOptions::tail). Errors read
// "read: <path>: " and the system's words, k_not_regular_file_text or
// too_large_text.
Result<std::string> read_file(const std::string& path, const ReadOptions& options = {});
bool path_exists(const std::string& path);
// True only when the system says nothing is there (links followed): a
// failure to look (no memory, no permission) is not nothing.
bool nothing_at(const std::string& path);

// One line of a file read line by line: its bytes without the "\n" and one
// "\r" before it, or, for a line longer than the cap, nothing but that mark
// (its bytes are never held).
struct FileLine {
    std::string_view text;
    bool too_long = false;
};
// Hands each line of the file to `on_line` in order (the last one may lack
// its "\n"), holding at most one line of `max_line_bytes` and a chunk;
// `on_line` answers false to stop. Errors read as read_file's.
Result<void> read_lines(const std::string& path, size_t max_line_bytes,
                        const std::function<bool(const FileLine&)>& on_line);
bool is_directory(const std::string& path);

// What tells one state of a file from another without reading it: a file
// replaced by a rename has another inode, one rewritten in place another
// size or modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
// None when the path names nothing that can be examined.
std::optional<FileIdentity> file_identity(const std::string& path);

// Keeps a file's inode open: while it is held its number cannot be given to
// another file, so an identity equal to the held one names this very file.
class FileHold {
public:
    FileHold() = default;
    explicit FileHold(int fd) : m_fd(fd) {}
    FileHold(FileHold&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileHold& operator=(FileHold&& other) noexcept;
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    ~FileHold();

private:
    int m_fd = -1;
};

struct WriteOptions {
    // Permission bits a new file gets exactly (without it 0666 less the
    // umask). A file that is replaced keeps its own bits, narrowed to these
    // when given: a user's 0600 file never comes back wider.
    std::optional<mode_t> mode{};
    // Create missing parent folders with this mode.
    std::optional<mode_t> create_parents_mode{};
};

// "<path>.tmp": the one name every rewrite of `path` writes under before it
// renames, as git writes "index.lock". A writer killed in between leaves it;
// the next rewrite writes over it, so no more than one is ever there.
std::string temporary_file_path(std::string_view path);

// Writes the temporary file beside `path` and renames it over `path`, so
// readers see the old or the new content, never a torn one. Every writer of
// a file shares its temporary name: the caller holds the file's lock
// (common/file_lock), or is the only one that writes it. The permission
// bits follow WriteOptions::mode. A link stays a link: the file it leads to
// is replaced, with the temporary file beside it; a link that leads to
// nothing, in a loop, or to something that is no regular file (a device, a
// FIFO, a folder) fails the write and stays as it is. A file written once
// under a fresh name is made with write_file_exclusive instead: a temporary
// name of its own would stay after a kill.
Result<void> write_file_atomic(const std::string& path, std::string_view content, const WriteOptions& options = {});

// Keeps the file at `path`, whose content could not be used and is about to
// be written anew, aside as "<path>.bad-<n>" with its bytes: the file itself
// goes there (never over an earlier one of that name); for a link, its
// target's bytes (up to `max_bytes`) are copied there and the link stays,
// so the rewrite replaces the target. Answers the name it was kept under.
Result<std::string> set_file_aside(const std::string& path, size_t max_bytes);

// Whether what is written must be on the disk (fsync(2)) before it counts
// as written, or only with the system. Either way an error that only
// close(2) tells (a network share over its quota takes every write and
// fails there) counts.
enum class Flush { ToDisk, ToSystem };

// Appends `line` plus a line feed with one write(2) on an O_APPEND descriptor
// of a regular file (anything else is refused: a FIFO would block once full),
// so concurrent appenders never interleave inside a line. A file that does
// not end in a line feed (a writer was killed in the middle of its line) gets
// one first, so the cut line damages no other record. Appenders hold a flock
// on the file while they look at its end and write; a write that fails (a
// full disk), or whose error comes at fsync or close (`flush`), is cut off
// again, so a record is whole or absent.
Result<void> append_line(const std::string& path, std::string_view line, Flush flush = Flush::ToSystem);

// The same for several lines on one descriptor, one write(2) per line; the
// file is created even for no lines. A line that fails does not stop the
// next; the first failure is returned. An error at fsync or close cuts off
// every line of the call.
Result<void> append_lines(const std::string& path, std::span<const std::string> lines, Flush flush = Flush::ToSystem);

// Why append_text failed: opening the file (something that is no regular
// file included), or writing to it; `text` is the system's words or
// k_not_regular_file_text.
struct AppendFailure {
    bool opening = false;
    std::string text;
};

// Appends `text` as it is (a caller's own record format) with one write(2),
// preceded by a line feed when the file does not end in one, like
// append_line; for callers that word the system's error themselves.
Result<void, AppendFailure> append_text(const std::string& path, std::string_view text);

// A file that appears whole or not at all, and never in another's place: it
// is written without a name (O_TMPFILE) in its path's folder and linked in
// only where nothing is, so a writer killed before leaves nothing. Where the
// file system has no such files (a network share, FUSE), it is written under
// temporary_file_path(path) instead, which a killed writer leaves and the
// next writer of that path takes away (two writing one new path at once:
// one of them may fail, neither publishes the other's half). What is not
// published goes when the object does.
class NewFile {
public:
    // Opens the file for `path` with `mode` (narrowed by the umask).
    static Result<NewFile> begin(const std::string& path, mode_t mode = 0644);
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // Gives the file exactly these permission bits, whatever the umask.
    Result<void> set_mode(mode_t mode);
    Result<void> write(std::string_view bytes);
    // Puts the written file in place at `path` (begin's, or another name in
    // its folder): true when it took the name, false when something was
    // there already, which stays untouched.
    Result<bool> publish(const std::string& path, Flush flush);

private:
    NewFile(int fd, std::string name, std::string temporary)
        : m_fd(fd), m_name(std::move(name)), m_temporary(std::move(temporary)) {}
    Result<void> drain();
    void drop();

    int m_fd = -1;
    // What errors name: the temporary file, or the path it was begun for.
    std::string m_name;
    // The named temporary file; empty for a file without a name.
    std::string m_temporary;
    std::string m_buffer;
};

// NewFile in one call: true when the file was made, false when the name was taken.
Result<bool> write_file_exclusive(const std::string& path, std::string_view content, mode_t mode = 0644,
                                  Flush flush = Flush::ToDisk);

// Makes `path` with `content` as write_file_exclusive does (whole or not at
// all), with exactly `mode`; an existing file is an error, never
// overwritten. `Flush::ToSystem` is for marks that only have to outlive a
// killed process, not the machine.
Result<void> write_new_file(const std::string& path, std::string_view content, mode_t mode,
                            Flush flush = Flush::ToDisk);

// mkdir -p; folders it creates get `mode`.
Result<void> create_directories(const std::string& path, mode_t mode = 0755);

// As many links as the system itself follows before it answers ELOOP.
inline constexpr int k_link_hops = 40;

// The path the links at `path` lead to, followed one by one (a relative
// link from its own folder), so that a dangling link names the file it
// would create; `path` itself when it is no link, or names nothing. A loop
// fails with ELOOP, and so does a chain longer than k_link_hops; a path
// that cannot be looked at fails with the system's error.
Result<std::string> final_link_target(const std::string& path);

// "a" + "/" + "b", with exactly one slash between the parts.
std::string join_path(std::string_view base, std::string_view name);
// Everything before the last "/" ("" when there is none, "/" for a root child).
std::string parent_path(std::string_view path);
// The part after the last "/" (the whole path when there is none).
std::string base_name(std::string_view path);

} // namespace kelo
