#include "tool_impls/rollback_manifest.h"

#include "platform/date_text.h"
#include "platform/user_files.h"
#include "tool_impls/file_change_texts.h"

namespace kelo {

namespace {

namespace texts = file_change_texts;

// Other users must not read which files the user changed, and a file
// planted at a "/tmp/" name never comes back wider than this.
constexpr mode_t k_manifest_mode = 0600;

Json action(std::string_view type, std::string_view tool, std::string_view status) {
    return Json{{"type", type}, {"tool", tool}, {"status", status}};
}

} // namespace

Json restore_backup_action(std::string_view path, std::string_view backup, std::string_view status) {
    Json restore = action("restore_backup", "move_file", status);
    restore["path"] = path;
    restore["backup"] = backup;
    return restore;
}

Json move_path_action(std::string_view from, std::string_view to) {
    Json move = action("move_path", "move_file", "moved_verified");
    move["from"] = from;
    move["to"] = to;
    return move;
}

Json delete_path_action(std::string_view path) {
    Json remove = action("delete_path", "trash_path", "created_verified");
    remove["path"] = path;
    return remove;
}

Json manual_restore_action(std::string_view path) {
    Json manual = action("manual_restore", "write_file", "backup_failed");
    manual["path"] = path;
    return manual;
}

std::string rollback_manifest_text(std::string_view operation, const std::vector<Json>& actions,
                                   std::string_view created_at) {
    const Json manifest{
        {"schema", texts::manifest_schema},
        {"created_at", created_at},
        {"operation", operation},
        {"actions", Json(actions)},
        {"rollback", Json{{"instruction", texts::rollback_instruction}}},
    };
    // Invalid UTF-8 is printed as U+FFFD, so printing cannot fail.
    return to_pretty(manifest);
}

Result<void> write_rollback_manifest(const std::string& path, std::string_view operation,
                                     const std::vector<Json>& actions) {
    // A rename puts the manifest in place: a link planted at the name is
    // replaced, its target untouched.
    return write_user_record(path, rollback_manifest_text(operation, actions, date_text()), k_manifest_mode);
}

} // namespace kelo
