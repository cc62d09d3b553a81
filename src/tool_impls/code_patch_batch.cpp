/*
 * Applies a list of text replacements in two phases, so that a bad entry is found before a file is
 * touched. The JSON list becomes specs, the precheck pairs each spec with the content it was
 * checked against, and the preview stops there. The patch run goes on from the same pairs: for
 * each file it saves a backup, writes the new text and reads it back. Its undo actions collect in
 * one list, which goes into the manifest when the run ends, early or not. Files patched before a
 * failure stay patched; the manifest is the way back.
 */
#include "tool_impls/code_patch_batch.h"

#include <set>
#include <string_view>

#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "tool_impls/code_patch_texts.h"
#include "tool_impls/code_text.h"
#include "tool_impls/project_paths.h"
#include "tool_impls/rollback_manifest.h"

namespace kelo {

namespace {

namespace texts = code_patch_texts;

// What the duplicate check compares: the file itself when the path resolves,
// so /p/a.rs and /p/./a.rs (or a link to it) cannot both be built from one
// stale reading, the second replacement dropping the first.
std::string file_key(const std::string& path) {
    // A path that cannot be resolved keeps its own spelling as the key, and the read that follows
    // decides whether it is usable.
    Result<std::string> canonical = canonical_path(path);
    return canonical ? std::move(*canonical) : path;
}

// Undoing one file: its backup back over it.
struct Applied {
    // Grows only after a backup was saved, in patch order, so each entry has a file to restore
    // from.
    std::vector<Json> actions;
    void add(const CheckedPatch& patch, const std::string& backup, std::string_view status) {
        actions.push_back(restore_backup_action(patch.spec.path, backup, status));
    }
};

} // namespace

Result<std::vector<PatchSpec>> parse_patch_list(const Json& args) {
    const Json* patches = find_member(args, "patches");
    if (!patches || !patches->is_array()) return make_error(std::string(texts::batch_not_array));
    if (patches->empty()) return make_error(std::string(texts::batch_empty));
    if (patches->size() > k_max_batch_patches) return make_error(std::string(texts::batch_too_many));
    std::vector<PatchSpec> specs;
    for (const Json& entry : *patches) {
        // Each earlier entry has been pushed by now, so the size plus one is the 1-based position:
        // the third entry sees two specs and reports 3.
        const std::string position = std::to_string(specs.size() + 1);
        // Only the path is trimmed; spaces and line breaks in the two texts are part of the exact
        // match.
        PatchSpec spec{trimmed_arg(entry, "path"), text_or(entry, "old_text"), text_or(entry, "new_text")};
        if (!is_allowed_project_dir(spec.path)) return make_error(fill_slots(texts::batch_path_invalid, {position}));
        if (spec.old_text.empty()) return make_error(fill_slots(texts::batch_old_empty, {position}));
        // Equal texts would leave the file as it was and still be counted as a patch.
        if (spec.old_text == spec.new_text) return make_error(fill_slots(texts::batch_same, {position}));
        specs.push_back(std::move(spec));
    }
    return specs;
}

Result<std::vector<CheckedPatch>> precheck_patches(const std::vector<PatchSpec>& specs, const UserReadOptions& read) {
    std::vector<CheckedPatch> checked;
    std::set<std::string> seen;
    for (const PatchSpec& spec : specs) {
        const std::string name = base_name(spec.path);
        // insert gives false in second when the key is already in the set, which catches the
        // repeat before the file is read again.
        if (!seen.insert(file_key(spec.path)).second) {
            return make_error(fill_slots(texts::precheck_duplicate, {name}));
        }
        Result<std::string> content = read_user_text(spec.path, read);
        if (!content) return make_error(fill_slots(texts::precheck_unreadable, {name, content.error().text}));
        const size_t matches = count_occurrences(*content, spec.old_text);
        if (matches == 0) return make_error(fill_slots(texts::precheck_no_match, {name}));
        if (matches > 1) {
            return make_error(fill_slots(texts::precheck_many_matches, {name, std::to_string(matches)}));
        }
        // The content moves along with its spec, so that later steps work from the very reading in
        // which the match was counted.
        checked.push_back({spec, std::move(*content)});
    }
    return checked;
}

std::string code_patch_batch_preview(const Json& args) { return code_patch_batch_preview(args, UserReadOptions{}); }

std::string code_patch_batch_preview(const Json& args, const UserReadOptions& read) {
    Result<std::vector<PatchSpec>> specs = parse_patch_list(args);
    // List errors carry no heading, so one is put in front; precheck errors, returned below,
    // already have theirs.
    if (!specs) return std::string(texts::batch_preview_failed) + specs.error().text;
    Result<std::vector<CheckedPatch>> checked = precheck_patches(*specs, read);
    if (!checked) return checked.error().text;
    std::vector<PrecheckedReplacement> replacements;
    for (const CheckedPatch& patch : *checked) {
        replacements.push_back({patch.spec.path, patch.spec.old_text, patch.spec.new_text});
    }
    const Json record = {
        {"count", replacements.size()},
        {"files", preview_file_entries(replacements)},
        {"next", texts::batch_preview_next},
        {"schema", texts::batch_preview_schema},
        {"status", "ready"},
    };
    return to_compact(record);
}

ToolAnswer code_patch_batch(const Json& args, const BatchPatchOptions& options) {
    Result<std::vector<PatchSpec>> specs = parse_patch_list(args);
    if (!specs) return answer_refused(std::string(texts::batch_failed) + specs.error().text);
    Result<std::vector<CheckedPatch>> checked = precheck_patches(*specs, options.read);
    // The precheck is shared with the preview, so its opening word is swapped here for that of a
    // failed patch.
    if (!checked)
        return answer_refused(replace_all(checked.error().text, texts::precheck_word, texts::batch_failed_word));

    // One stamp names the manifest and the backups of a run: with stamp 1700, the second file,
    // /p/a.rs, is saved as /p/a.rs.kelo-bak-1700-2.
    const std::string batch = nanos_text(now_unix_nanos());
    const std::string manifest = join_path(options.manifest_folder, fill_slots(texts::batch_manifest_name, {batch}));
    Applied applied;
    // Captures by reference, so a call writes the actions recorded up to that moment.
    const auto write_manifest = [&] { (void)write_rollback_manifest(manifest, "code_patch_batch", applied.actions); };
    for (size_t index = 0; index < checked->size(); ++index) {
        const CheckedPatch& patch = (*checked)[index];
        const std::string& path = patch.spec.path;
        const std::string name = base_name(path);
        const std::string backup = path + fill_slots(texts::batch_backup_suffix, {batch, std::to_string(index + 1)});
        // The backup has to exist before the write. When it fails, this file is still unpatched
        // and gets no action, so a failure on the third file reports 2 applied.
        if (Result<void> saved = write_user_backup(backup, patch.content, path); !saved) {
            write_manifest();
            const std::string kept = std::to_string(applied.actions.size());
            return answer_failed(fill_slots(texts::batch_backup_failed, {name, saved.error().text, kept, manifest}));
        }
        // The precheck counted one match, so replacing the first replaces the right one.
        const std::string new_content = replace_first(patch.content, patch.spec.old_text, patch.spec.new_text);
        if (Result<void> written = replace_user_file(path, new_content); !written) {
            // The backup exists although the write failed, so it is listed and the file can be
            // restored from it.
            applied.add(patch, backup, "backup_only");
            write_manifest();
            return answer_failed(fill_slots(texts::batch_write_failed, {name, written.error().text, manifest}));
        }
        // Exactly what was written: a new text that keeps its old one is no failure.
        const Result<std::string> back = read_user_text(path, options.read);
        // The whole text is compared, and a failed read counts as a mismatch.
        if (!back || *back != new_content) {
            applied.add(patch, backup, "unverified");
            write_manifest();
            return answer_failed(fill_slots(texts::batch_unverified, {name, manifest}));
        }
        applied.add(patch, backup, "applied_verified");
    }
    write_manifest();
    return answer_done(fill_slots(texts::batch_applied, {std::to_string(applied.actions.size()), manifest}));
}

} // namespace kelo
