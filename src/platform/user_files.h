// Every access to a path the user or the model names goes through here.
// Only regular files are opened, and never in a way that blocks: a FIFO
// would wait for a writer, a device such as /dev/zero never ends, opening a
// terminal could make it ours (common/regular_file). Whole-file reads are bounded; a file is
// replaced only whole, by a temporary file renamed over it. Errors are the
// system's own text (system_error), "not a regular file", the too-large text
// or, for the whole-text reads, the not-UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/regular_file.h"
#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

// Real source and text files stay far below this (even a C amalgamation of
// a large library is about 9 MiB); a file past it is data, not something a
// tool should hold in memory two or three times.
inline constexpr size_t k_user_file_byte_limit = 16 * 1024 * 1024;

inline constexpr std::string_view k_not_utf8_text = "stream did not contain valid UTF-8";

// A NUL would cut the path short, and the system would name another file.
bool holds_nul(std::string_view path);

enum class PathKind { Regular, Folder, Other };

struct PathInfo {
    PathKind kind = PathKind::Other;
    int64_t size = 0;
    int64_t modified_seconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// What `path` names, links followed.
Result<PathInfo> look_up_path(const std::string& path);
bool names_something(const std::string& path);
bool names_folder(const std::string& path);
bool names_regular_file(const std::string& path);
// Something lies at `path` itself, a dangling link too.
bool anything_at(const std::string& path);

class LocationSet;

struct UserReadOptions {
    // More bytes than this answer too_large_text instead of a content.
    size_t max_bytes = k_user_file_byte_limit;
    // The places whose files are never shown (unreadable_location_set), made
    // once by a caller that reads many files; made for the read when none.
    const LocationSet* unreadable = nullptr;
};

// The whole content of the regular file `path` names (links followed).
// A folder answers "Is a directory", a FIFO, device or socket
// k_not_regular_file_text, at once.
Result<std::string> read_user_file(const std::string& path, const UserReadOptions& options = {});

// The same, and the content must be valid UTF-8 (else k_not_utf8_text).
Result<std::string> read_user_text(const std::string& path, const UserReadOptions& options = {});

// Streams the file as UTF-8 text in bounded memory: each piece handed to
// `on_piece` ends on a whole character. Bytes that are no UTF-8 fail with the
// system's text for an illegal byte sequence, at the piece that holds them.
Result<void> read_user_text_pieces(const std::string& path, const std::function<void(std::string_view)>& on_piece,
                                   const UserReadOptions& options = {});

// The start of a regular file as UTF-8 text: at most `max_bytes` are read,
// a character the limit cuts is left out, and `more` tells whether the file
// goes on. Bytes past what was read are never looked at. A raised `cancel`
// ends the read with the system's "Operation canceled".
struct TextPrefix {
    std::string text;
    bool more = false;
};
Result<TextPrefix> read_user_text_prefix(const std::string& path, size_t max_bytes,
                                         const CancelToken* cancel = nullptr);

// Puts `content` in the file `path` names, whole or not at all: it goes to a
// temporary file beside the file and is renamed over it. A link stays a
// link and its target is written (a dangling one gets its target created);
// an existing file keeps its permission bits and, where we may, its owner,
// and must open for writing first (a read-only file still fails). Something
// that is no regular file is refused, never replaced. Other names of a hard-
// linked file keep the old content.
Result<void> replace_user_file(const std::string& path, std::string_view content);

// Puts `content` at `backup` by a temporary file and a rename, with the
// permission bits of `source` and our own owner: a link planted at the
// backup name (a cloned repository can carry one) is replaced, not written
// through, and an executable's backup is executable.
Result<void> write_user_backup(const std::string& backup, std::string_view content, const std::string& source);

// A record Kelo keeps outside its data folder (an undo manifest beside the
// file it undoes, a file in the system's temporary folder), put at `path` by
// a temporary file and a rename like the files beside it, with `mode`
// exactly (an earlier record's narrower bits are kept). A link planted at
// the name is replaced, never written through; a missing folder is an
// error and is not made.
Result<void> write_user_record(const std::string& path, std::string_view content, mode_t mode);

// A byte copy of the regular file `from` under the new name `to` (nothing
// may lie there, not even a dangling link), with from's permission bits.
// Streamed, so a file of any size is copied; a failed copy leaves nothing.
Result<void> copy_user_file(const std::string& from, const std::string& to);

// Renames `from` to `to` unless something (a dangling link too) already lies
// at `to`: an undo record could not bring back a file a rename replaced.
Result<void> rename_no_replace(const std::string& from, const std::string& to);

} // namespace kelo
