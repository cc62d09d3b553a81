// The fixed texts of the tools that change the user's files and of the
// rollback manifests they leave. "{}" marks a slot, filled in order
// (fill_slots); the model reads the answers as tool results and the
// manifests as undo records, so every character counts.
#pragma once

#include <string_view>

namespace kelo::file_change_texts {

extern const std::string_view manifest_schema;
// The same in every manifest: how to carry out each kind of action.
extern const std::string_view rollback_instruction;

// The written file's path and the nanosecond clock.
extern const std::string_view backup_suffix;
// The written file's path.
extern const std::string_view write_manifest_name;
// The nanosecond clock; the file lies in k_temporary_manifest_folder.
extern const std::string_view move_manifest_name;

// The system's error text.
extern const std::string_view write_failed;
extern const std::string_view write_unverified;
// The path's tail, the description and the manifest path.
extern const std::string_view written;
// The description's error or the system's error text.
extern const std::string_view move_failed;
extern const std::string_view move_unverified;
// Both tails, the description, the manifest path, then `to` and `from` in full.
extern const std::string_view moved;
extern const std::string_view folder_name_missing;
// The folder's name.
extern const std::string_view folder_exists;
// The folder's name.
extern const std::string_view folder_failed;
extern const std::string_view folder_unverified;
// The name, the description and the folder's full path.
extern const std::string_view folder_created;
// The description's error.
extern const std::string_view trash_failed;
extern const std::string_view trash_unsupported;
extern const std::string_view organize_path_missing;
// The path's tail.
extern const std::string_view organize_not_found;
extern const std::string_view organize_not_folder;

} // namespace kelo::file_change_texts
