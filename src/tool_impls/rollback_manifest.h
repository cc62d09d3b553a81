// Rollback manifests: the undo record every file-changing tool leaves beside
// its result, naming the tool calls that would bring the old state back.
// Kelo writes them once and never reads them; the model does, when the user
// asks to undo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kelo {

// Where the manifests of moves, batch patches and folder organising go.
inline constexpr std::string_view k_temporary_manifest_folder = "/tmp";

// The undo actions, one JSON object each. `status` says how far the change
// got for this file; the kinds whose writers fix it take none.
// move_file `backup` -> `path`.
Json restore_backup_action(std::string_view path, std::string_view backup, std::string_view status);
// move_file `from` -> `to`: `from` is where the file lies now; "moved_verified".
Json move_path_action(std::string_view from, std::string_view to);
// trash_path `path`, a file the change created; "created_verified".
Json delete_path_action(std::string_view path);
// No tool can undo it: the file existed and no backup could be made; "backup_failed".
Json manual_restore_action(std::string_view path);

// The manifest as written: two-space indentation, keys in byte order,
// non-ASCII characters as they are, no line feed at the end.
std::string rollback_manifest_text(std::string_view operation, const std::vector<Json>& actions,
                                   std::string_view created_at);

// Writes the manifest of `operation` with `actions` (in their order) to
// `path`, replacing a file or link there rather than writing through it, at
// mode 0600 since it lists the user's paths. `created_at` is the desktop's
// date text. Missing folders are not created. Callers drop the error: their
// answers name the manifest whether or not it was written.
Result<void> write_rollback_manifest(const std::string& path, std::string_view operation,
                                     const std::vector<Json>& actions);

} // namespace kelo
