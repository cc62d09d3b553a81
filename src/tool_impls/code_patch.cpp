/*
 * Replaces one unique piece of text in a file, or previews that replacement. Both tools run
 * check_replacement first and differ there only in their refusal texts. code_patch then goes in a
 * fixed order: backup, write, read back, rollback manifest. The read-back decides between Done and
 * Failed, while the preview stops after the checks and writes nothing.
 */
#include "tool_impls/code_patch.h"

#include <optional>
#include <string_view>

#include "common/files.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "tool_impls/code_patch_texts.h"
#include "tool_impls/code_text.h"
#include "tool_impls/project_paths.h"
#include "tool_impls/rollback_manifest.h"

namespace kelo {

namespace {

namespace texts = code_patch_texts;

// Applied to the old and the new text separately, so a large replacement still gives a readable
// preview.
constexpr size_t k_preview_limit = 500;

// The refusals of one tool, in the order the checks run.
struct CheckTexts {
    std::string_view old_empty;
    std::string_view same;
    std::string_view unreadable;
    std::string_view no_match;
    std::string_view many_matches;
};

CheckTexts patch_texts() {
    return {texts::patch_old_empty, texts::patch_same, texts::patch_unreadable, texts::patch_no_match,
            texts::patch_many_matches};
}
CheckTexts preview_texts() {
    return {texts::preview_old_empty, texts::preview_same, texts::preview_unreadable, texts::preview_no_match,
            texts::preview_many_matches};
}

// A value that is not a text counts as the empty text.
std::string raw_arg(const Json& args, std::string_view key) { return std::string(text_or(args, key)); }

struct Replacement {
    std::string path;
    std::string old_text;
    std::string new_text;
    std::string content;  // the file's whole text, in which `old_text` occurs once
};

// Either the refusal that answers, or the replacement ready to apply.
struct Checked {
    std::optional<std::string> refusal;
    Replacement replacement;
};

// The tests form one chain, so the first that fails answers; those that need just the arguments
// come before the file is read. A caller must look at `refusal` before it uses `replacement`,
// whose content is filled only on success.
Checked check_replacement(const Json& args, const CheckTexts& refusals, const UserReadOptions& read) {
    Checked checked;
    Replacement& r = checked.replacement;
    r.path = trimmed_arg(args, "path");
    r.old_text = raw_arg(args, "old_text");
    r.new_text = raw_arg(args, "new_text");
    // This refusal is the same for both tools and so is not part of CheckTexts.
    if (!is_allowed_project_dir(r.path)) {
        checked.refusal = std::string(texts::path_invalid);
    } else if (r.old_text.empty()) {
        checked.refusal = std::string(refusals.old_empty);
    } else if (r.old_text == r.new_text) {
        // Without this test a patch that changes nothing would be written and then verified.
        checked.refusal = std::string(refusals.same);
    } else if (Result<std::string> content = read_user_text(r.path, read); !content) {
        checked.refusal = fill_slots(refusals.unreadable, {base_name(r.path), content.error().text});
    } else if (const size_t matches = count_occurrences(*content, r.old_text); matches == 0) {
        // No match and several matches are told apart because the remedies differ: correct the old
        // text, or lengthen it until it is unique.
        checked.refusal = std::string(refusals.no_match);
    } else if (matches > 1) {
        // With "x = 1" standing on three lines the answer gives 3, and no occurrence is picked on
        // the caller's behalf.
        checked.refusal = fill_slots(refusals.many_matches, {std::to_string(matches)});
    } else {
        r.content = std::move(*content);
    }
    return checked;
}

} // namespace

ToolAnswer code_patch(const Json& args) { return code_patch(args, UserReadOptions{}); }

ToolAnswer code_patch(const Json& args, const UserReadOptions& read) {
    Checked checked = check_replacement(args, patch_texts(), read);
    if (checked.refusal) return answer_refused(std::move(*checked.refusal));
    const Replacement& r = checked.replacement;
    // Both paths are the target's own path plus a suffix, so the backup and the manifest lie
    // beside the file.
    const std::string backup = r.path + std::string(texts::backup_suffix);
    const std::string manifest = r.path + std::string(texts::manifest_suffix);

    // Must come before the write: if no backup can be made, the call ends with the file untouched.
    if (Result<void> saved = write_user_backup(backup, r.content, r.path); !saved) {
        return answer_failed(fill_slots(texts::patch_backup_failed, {saved.error().text}));
    }
    // Replacing the first occurrence is enough, since the checks found exactly one. "a=1;b=2" with
    // "b=2" -> "b=3" becomes "a=1;b=3".
    const std::string patched = replace_first(r.content, r.old_text, r.new_text);
    if (Result<void> written = replace_user_file(r.path, patched); !written) {
        // The backup already exists here, so the answer names it along with the file it belongs
        // to.
        return answer_failed(fill_slots(texts::patch_write_failed, {written.error().text, backup, r.path}));
    }

    // Exactly the patched text must come back: "new present, old absent" fails
    // every new text that keeps its old one ("C = 3" -> "C = 3  # checked").
    std::string status;
    // Becomes true only on an exact read-back; it settles both the state noted in the manifest and
    // the outcome. A read that fails leaves it false, though the write itself reported success.
    bool verified = false;
    if (Result<std::string> back = read_user_text(r.path, read); !back) {
        status = fill_slots(texts::patch_unverified_error, {back.error().text});
    } else if (*back == patched) {
        status = texts::patch_verified;
        verified = true;
    } else {
        status = texts::patch_unverified;
    }
    (void)write_rollback_manifest(
        manifest, "code_patch",
        {restore_backup_action(r.path, backup, verified ? "applied_verified" : "applied_unverified")});
    // A file that does not read back as patched may hold anything: no success.
    return {fill_slots(texts::patch_applied, {base_name(r.path), status, backup, manifest, backup, r.path}),
            verified ? ToolOutcome::Done : ToolOutcome::Failed};
}

std::string code_diff_preview(const Json& args) { return code_diff_preview(args, UserReadOptions{}); }

std::string code_diff_preview(const Json& args, const UserReadOptions& read) {
    // Runs the same checks on the same arguments as code_patch, so a refused preview shows in
    // advance what the patch would be refused for, as long as the file does not change.
    const Checked checked = check_replacement(args, preview_texts(), read);
    if (checked.refusal) return *checked.refusal;
    const Replacement& r = checked.replacement;
    return join({fill_slots(texts::preview_title, {base_name(r.path)}), "- " + clip_text(r.old_text, k_preview_limit),
                 "+ " + clip_text(r.new_text, k_preview_limit), std::string(texts::preview_risk)},
                "\n");
}

} // namespace kelo
