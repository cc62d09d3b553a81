/*
 * Carries out the changes to files and folders. Each tool reads its arguments, checks its paths
 * before changing anything, and puts the outcome into an answer text. Writing and moving also
 * record the undo step, and there the order counts: the backup is taken before the new text lands,
 * and the manifest is written only once the change has succeeded. Nothing is remembered between
 * calls; the tools share only the disk.
 */
#include "tool_impls/router_file_changes.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/system_helpers.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/user_files.h"
#include "tool_impls/file_change_texts.h"
#include "tool_impls/folder_organize.h"
#include "tool_impls/rollback_manifest.h"
#include "tool_impls/router_args.h"
#include "tool_impls/router_texts.h"

namespace kelo {

namespace {

namespace texts = file_change_texts;

// Absolute, with no ".." anywhere (also inside a name such as "a..b"), and
// no NUL, which would cut the path short and reach another file.
bool is_plain_absolute_path(std::string_view path) {
    return is_absolute_path(path) && !contains(path, "..") && !holds_nul(path);
}

// A byte copy under a fresh name, whatever the file holds, with the old
// file's permission bits: a private file's backup stays private. Nothing
// planted at the name is written through.
std::optional<std::string> back_up(const std::string& path) {
    // The time in nanoseconds sets the backups of repeated writes to one path apart, so a later
    // one does not take the name of an earlier one.
    const std::string backup = fill_slots(texts::backup_suffix, {path, nanos_text(now_unix_nanos())});
    // The reason for a failed copy is dropped here. run_write_file still goes on with the write
    // and records a manual restore instead.
    if (!copy_user_file(path, backup)) return std::nullopt;
    return backup;
}

// A description that fails does not turn a finished change into a failure: the answer then carries
// the `unverified` text in its place.
std::string description_or(const std::string& path, std::string_view unverified) {
    Result<std::string> described = describe_path(path);
    return described ? std::move(*described) : std::string(unverified);
}

} // namespace

// Nobody checks here that the Desktop exists; if it does not, the mkdir in run_new_folder fails
// and its answer says so. The temporary folder is asked for with an error code because the other
// overload throws.
std::string default_folder_parent() {
    if (std::optional<std::string> home = home_dir()) return join_path(*home, "Desktop");
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : temporary.string();
}

ToolAnswer run_write_file(const Json& args) {
    const std::string path = text_argument(args, "path");
    const Json* content_value = find_member(args, "content");
    // Not read through text_argument, which would trim it: leading spaces and a final line feed
    // belong to the file. A missing or non-string value counts as an empty text.
    const std::string content =
        content_value && content_value->is_string() ? content_value->get_ref<const std::string&>() : "";
    if (!is_plain_absolute_path(path)) return answer_refused(std::string(router_texts::path_invalid));

    // Has to be asked before the write, since afterwards the path is taken in either case and the
    // undo action below could no longer be chosen.
    const bool existed = anything_at(path);
    const std::optional<std::string> backup = existed ? back_up(path) : std::nullopt;
    (void)create_directories(parent_path(path));
    // Whole or not at all, also without a backup: a cut write would lose the file.
    if (Result<void> written = replace_user_file(path, content); !written) {
        return answer_failed(fill_slots(texts::write_failed, {written.error().text}));
    }
    const std::string verification = description_or(path, texts::write_unverified);

    // Three cases: with a backup, the undo moves it back; with an old file but no backup, the
    // record only says that a manual restore is needed; with nothing there before, the undo
    // trashes the new file.
    Json undo = backup ? restore_backup_action(path, *backup, "write_verified")
                       : existed ? manual_restore_action(path) : delete_path_action(path);
    const std::string manifest = fill_slots(texts::write_manifest_name, {path});
    (void)write_rollback_manifest(manifest, "write_file", {std::move(undo)});
    return answer_done(fill_slots(texts::written, {path_tail(path), verification, manifest}));
}

ToolAnswer run_move_file(const Json& args) { return run_move_file(args, MoveFileOptions{}); }

ToolAnswer run_move_file(const Json& args, const MoveFileOptions& options) {
    const std::string from = text_argument(args, "from");
    const std::string to = text_argument(args, "to");
    if (!is_absolute_path(from) || !is_absolute_path(to))
        return answer_refused(std::string(router_texts::path_invalid));
    // Describing the source first makes a missing file fail before any folder is created for the
    // target.
    if (Result<std::string> described = describe_path(from); !described) {
        return answer_failed(fill_slots(texts::move_failed, {described.error().text}));
    }
    // With a NUL in `to`, the system would read a shorter path and folders could appear in the
    // wrong place, so none are made.
    if (!holds_nul(to)) (void)create_directories(parent_path(to));
    // The undo counts on nothing being overwritten at `to`: the manifest holds just the move back,
    // with no copy of a replaced file.
    if (Result<void> moved = rename_no_replace(from, to); !moved) {
        return answer_failed(fill_slots(texts::move_failed, {moved.error().text}));
    }
    const std::string verification = description_or(to, texts::move_unverified);

    // The record below names the paths in reverse: a move from "/a/x" to "/b/x" is undone by
    // moving "/b/x" to "/a/x".
    const std::string manifest =
        join_path(options.manifest_folder, fill_slots(texts::move_manifest_name, {nanos_text(now_unix_nanos())}));
    (void)write_rollback_manifest(manifest, "move_file", {move_path_action(to, from)});
    return answer_done(fill_slots(texts::moved, {path_tail(from), path_tail(to), verification, manifest, to, from}));
}

std::string run_new_folder(const Json& args) {
    const std::string name = text_argument(args, "name");
    // The name must be a single path component; with a separator in it the folder would not lie
    // directly in the parent.
    if (name.empty() || contains(name, "/") || contains(name, "\\")) return std::string(texts::folder_name_missing);
    std::string parent = text_argument(args, "parent");
    if (!is_absolute_path(parent)) parent = default_folder_parent();
    // Invalid UTF-8 is replaced before the mkdir, so the path shown in the answer is the one
    // really created.
    const std::string folder = utf8_lossy(join_path(parent, name));

    // One folder only: a parent that does not exist is a failure.
    if (holds_nul(folder)) return fill_slots(texts::folder_failed, {name});
    if (::mkdir(folder.c_str(), 0777) != 0) {
        // mkdir also reports EEXIST when a file or a link holds the name, not just a folder.
        if (errno == EEXIST) return fill_slots(texts::folder_exists, {name});
        return fill_slots(texts::folder_failed, {name});
    }
    const std::string verification = description_or(folder, texts::folder_unverified);
    return fill_slots(texts::folder_created, {name, verification, folder});
}

ToolAnswer run_trash_path(const Json& args) {
    const std::string path = text_argument(args, "path");
    if (!is_plain_absolute_path(path)) return answer_refused(std::string(router_texts::path_invalid));
    // Separates the two endings: a path that cannot be described is Failed with the error's text,
    // one that can is Refused below.
    if (Result<std::string> described = describe_path(path); !described) {
        return answer_failed(fill_slots(texts::trash_failed, {described.error().text}));
    }
    // No desktop trash here: deleting for good could not be undone.
    return answer_refused(std::string(texts::trash_unsupported));
}

ToolAnswer run_organize_folder(const Json& args) {
    const std::string path = text_argument(args, "path");
    if (!is_absolute_path(path)) return answer_refused(std::string(texts::organize_path_missing));
    const Result<PathInfo> info = look_up_path(path);
    // Whatever the cause of the lookup error, the answer is the same text with the path's last
    // part; the error's own words are not passed on.
    if (!info) return answer_failed(fill_slots(texts::organize_not_found, {path_tail(path)}));
    if (info->kind != PathKind::Folder) return answer_refused(std::string(texts::organize_not_folder));
    return organize_folder(path);
}

} // namespace kelo
