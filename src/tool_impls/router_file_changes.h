// The built-in tools that change the user's files and folders: `write_file`,
// `move_file`, `new_folder`, `trash_path`, and the checks before
// `organize_folder`. They run only after the user confirmed the call; each
// verifies its result by describing the path afterwards, and the two that
// change existing files leave a rollback manifest named in their answer.
#pragma once

#include <string>

#include "common/json.h"
#include "common/tool_answer.h"
#include "tool_impls/rollback_manifest.h"

namespace kelo {

// Where `new_folder` creates a folder without a usable `parent`: the home's
// Desktop, or the system's temporary folder when no home is known.
std::string default_folder_parent();

// The changing tools tell how they ended: a path they cannot use is Refused,
// a change the system refused is Failed.
ToolAnswer run_write_file(const Json& args);
struct MoveFileOptions {
    // The manifest's folder: the same literal on every platform, no
    // temporary-folder lookup.
    std::string manifest_folder = std::string(k_temporary_manifest_folder);
};
ToolAnswer run_move_file(const Json& args);
ToolAnswer run_move_file(const Json& args, const MoveFileOptions& options);
std::string run_new_folder(const Json& args);
// Checks and describes the path; this edition deletes nothing, so even a
// usable path ends Refused.
ToolAnswer run_trash_path(const Json& args);
ToolAnswer run_organize_folder(const Json& args);

} // namespace kelo
