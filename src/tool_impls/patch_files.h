// The file work of the patch tools: reading a whole file as UTF-8, counting
// and replacing an exact piece, and replacing a file's content by a rename
// so that a failure never leaves half a text behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// The whole file; the error is the system's own text ("No such file or
// directory", "Is a directory") or, for bytes that are no UTF-8, "stream did
// not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::string& path);

// Occurrences of a non-empty `piece`, each search resuming after the end of
// the previous match: "aa" occurs once in "aaa".
size_t count_occurrences(std::string_view text, std::string_view piece);

// `text` with its first `piece` replaced (unchanged when there is none).
std::string replace_first(std::string_view text, std::string_view piece, std::string_view replacement);

// Puts `content` at `backup` by a temporary file and a rename, with the
// permission bits of `source`: a link planted at the backup name (a cloned
// repository can carry one) is replaced, not written through, and an
// executable comes back executable. Errors are the system's text.
Result<void> write_backup(const std::string& backup, std::string_view content, const std::string& source);

// Replaces the text of the file `path` names. The new text goes to a
// temporary file beside the file's resolved path and is renamed over it with
// the file's mode, once the file opens for writing (a read-only file still
// fails), so a link stays a link and a failure leaves the old text whole.
// Errors are the system's text.
Result<void> rewrite_file(const std::string& path, std::string_view content);

} // namespace kelo
