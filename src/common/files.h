// Whole-file reads and writes, atomic replacement and JSONL appends.
// Paths are texts with forward slashes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/result.h"

namespace kelo {

// The whole file. Its buffer is sized from the file's size once, with at
// least `spare_capacity` bytes left over for a reader that reads past the end.
Result<std::string> read_file(const std::string& path, size_t spare_capacity = 0);
bool path_exists(const std::string& path);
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

struct WriteOptions {
    // Permission bits a new file gets exactly (without it 0666 less the
    // umask). A file that is replaced keeps its own bits, narrowed to these
    // when given: a user's 0600 file never comes back wider.
    std::optional<mode_t> mode{};
    // Create missing parent folders with this mode.
    std::optional<mode_t> create_parents_mode{};
    // Receives the identity of the file written, taken before it is renamed
    // over `path` (so it is this call's file, whatever replaces it later).
    FileIdentity* written_identity = nullptr;
};

// Writes a temporary file in the same folder and renames it over `path`, so
// readers see the old or the new content, never a torn one. The permission
// bits follow WriteOptions::mode.
Result<void> write_file_atomic(const std::string& path, std::string_view content, const WriteOptions& options = {});

// Appends `line` plus a line feed with one write(2) on an O_APPEND descriptor,
// so concurrent appenders never interleave inside a line.
Result<void> append_line(const std::string& path, std::string_view line);

// The same for several lines on one descriptor, one write(2) per line; the
// file is created even for no lines. A line that fails does not stop the
// next; the first failure is returned.
Result<void> append_lines(const std::string& path, std::span<const std::string> lines);

// Creates `path` exclusively (an existing file is an error, never
// overwritten) with exactly `mode` and writes `content`.
Result<void> write_new_file(const std::string& path, std::string_view content, mode_t mode);

// mkdir -p; folders it creates get `mode`.
Result<void> create_directories(const std::string& path, mode_t mode = 0755);

// "a" + "/" + "b", with exactly one slash between the parts.
std::string join_path(std::string_view base, std::string_view name);
// Everything before the last "/" ("" when there is none, "/" for a root child).
std::string parent_path(std::string_view path);
// The part after the last "/" (the whole path when there is none).
std::string base_name(std::string_view path);

} // namespace kelo
