// The fixed texts of the code patch and test tools: refusals, results and
// next-step hints, byte for byte what the model sees. "{}" slots are filled
// in order with fill_slots.
#pragma once

#include <string_view>

namespace kelo::code_patch_texts {

// code_patch
extern const std::string_view path_invalid;
extern const std::string_view patch_old_empty;
extern const std::string_view patch_same;
extern const std::string_view patch_unreadable;
extern const std::string_view patch_no_match;
extern const std::string_view patch_many_matches;
extern const std::string_view patch_backup_failed;
// Three slots: the error, then both ends of the undo move.
extern const std::string_view patch_write_failed;
extern const std::string_view patch_unverified_error;
extern const std::string_view patch_verified;
extern const std::string_view patch_unverified;
// Among its six slots are the backup, the manifest and both ends of the undo move, in that order.
extern const std::string_view patch_applied;
extern const std::string_view backup_suffix;
extern const std::string_view manifest_suffix;

// code_diff_preview
extern const std::string_view preview_old_empty;
extern const std::string_view preview_same;
extern const std::string_view preview_unreadable;
extern const std::string_view preview_no_match;
extern const std::string_view preview_many_matches;
extern const std::string_view preview_title;
extern const std::string_view preview_risk;

// batch patches
extern const std::string_view batch_not_array;
extern const std::string_view batch_empty;
extern const std::string_view batch_too_many;
// The slot here and in the next two is the entry's position in the list, counted from 1.
extern const std::string_view batch_path_invalid;
extern const std::string_view batch_old_empty;
extern const std::string_view batch_same;
extern const std::string_view precheck_duplicate;
// Slots: the file's base name, then the read error.
extern const std::string_view precheck_unreadable;
extern const std::string_view precheck_no_match;
// Slots: the file's base name, then the number of matches found.
extern const std::string_view precheck_many_matches;
// Has to equal the opening word of the four precheck texts above, or code_patch_batch finds
// nothing to swap.
extern const std::string_view precheck_word;
extern const std::string_view batch_preview_failed;
// Takes the place of precheck_word; the next text is the same word with its colon, used as a
// prefix.
extern const std::string_view batch_failed_word;
extern const std::string_view batch_failed;
// Slots: file name, error, number of files patched before this one, manifest path.
extern const std::string_view batch_backup_failed;
// Slots: file name, error, manifest path.
extern const std::string_view batch_write_failed;
extern const std::string_view batch_unverified;
// Slots: number of files patched, manifest path.
extern const std::string_view batch_applied;
extern const std::string_view batch_preview_next;
extern const std::string_view batch_preview_schema;
// Slots: the run's time stamp, then the file's position counted from 1, which keeps the backups of
// one run apart.
extern const std::string_view batch_backup_suffix;
// Takes the same time stamp as the backups, so a manifest can be matched to them by name.
extern const std::string_view batch_manifest_name;

// test_plan and run_tests
extern const std::string_view dir_invalid;
extern const std::string_view plan_not_project;
extern const std::string_view reason_cargo;
extern const std::string_view reason_npm;
extern const std::string_view reason_tauri;
extern const std::string_view plan_unknown;
extern const std::string_view plan_title;
extern const std::string_view plan_reasons;
extern const std::string_view reason_separator;
extern const std::string_view plan_next;
extern const std::string_view tests_not_project;
extern const std::string_view tests_not_allowed;
extern const std::string_view tests_timed_out;
extern const std::string_view tests_error;
// The command, then why it cannot run confined.
extern const std::string_view tests_need_confirmation;
extern const std::string_view tests_passed;
extern const std::string_view tests_failed;

} // namespace kelo::code_patch_texts
