// `code_patch` and its read-only rehearsal `code_diff_preview`: one exact
// replacement in one text file, proven unique before anything is written,
// with a backup, a read-back check and a rollback manifest.
#pragma once

#include <string>

#include "common/json.h"
#include "common/tool_answer.h"
#include "platform/user_files.h"

namespace kelo {

// Arguments `path`, `old_text`, `new_text`; the answer names the backup, the
// manifest and the undo step, or says which check failed. A failed check is
// Refused; a patch is Done only when the file reads back as patched.
ToolAnswer code_patch(const Json& args);

// The same checks without writing: the piece and its replacement, each on
// one clipped line, and the risk line.
std::string code_diff_preview(const Json& args);

// Both with the file read bounded by `read` instead of the default limit.
ToolAnswer code_patch(const Json& args, const UserReadOptions& read);
std::string code_diff_preview(const Json& args, const UserReadOptions& read);

} // namespace kelo
