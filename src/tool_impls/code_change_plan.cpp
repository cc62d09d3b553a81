/*
 * Judges a planned edit without touching the files. The folder and the goal are checked first and
 * end the call with a plain line when they fail; after that each entry is judged alone by
 * check_entry and lands in the ready or the blocked list. One blocked entry makes the whole plan
 * blocked, though the ready ones are still listed.
 */
#include "tool_impls/code_change_plan.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "tool_impls/code_text.h"
#include "tool_impls/code_tool_texts.h"
#include "tool_impls/project_paths.h"
#include "tool_impls/test_commands.h"

namespace kelo {

namespace {

namespace texts = code_tool_texts;

// Why a trimmed, non-empty entry cannot be edited (empty when it can), and
// otherwise its path relative to the project root.
struct EntryCheck {
    // Views a string literal, so it stays valid after check_entry returns.
    std::string_view reason;
    std::string relative;
};

EntryCheck check_entry(const std::string& dir, const std::string& root, const std::string& entry) {
    // Two dots in a row block the entry wherever they stand, so "notes..txt" is blocked as well as
    // "../x.cpp".
    if (contains(entry, "..")) return {"path_traversal"};
    // Relative entries join the folder as the model wrote it: the root only
    // judges where the file really lies.
    const std::string candidate = entry.starts_with('/') ? entry : join_path(dir, entry);
    const Result<std::string> canonical = canonical_path(candidate);
    if (!canonical) return {"missing"};
    // Judged on the canonical path, so a link inside the project that leads out of it is
    // "outside_project". With root /w/app, /w/app/src/a.cpp gives src/a.cpp.
    const std::optional<std::string> below = path_below(*canonical, root);
    if (!below) return {"outside_project"};
    if (!names_regular_file(*canonical)) return {"not_file"};
    if (!is_code_text_file(*canonical)) return {"not_code_text"};
    return {"", *below};
}

} // namespace

std::string code_change_plan(const Json& args) {
    const std::string dir = trimmed_arg(args, "dir");
    const std::string goal = trimmed_arg(args, "goal");
    const Json* files = find_member(args, "files");
    if (!is_allowed_project_dir(dir)) return std::string(texts::change_plan_bad_dir);
    if (goal.empty()) return std::string(texts::change_plan_goal_empty);
    // A missing value, one that is not an array and an empty array get the same answer.
    if (!files || !files->is_array() || files->empty()) return std::string(texts::change_plan_files_empty);
    if (!names_folder(dir)) return std::string(texts::change_plan_not_project) + base_name(dir);
    // Both sides of the comparison must be canonical, or a project reached through a link would
    // put its own files outside.
    const Result<std::string> root = canonical_path(dir);
    if (!root) return std::string(texts::change_plan_unreadable_root) + root.error().text;

    Json ready = Json::array();
    Json blocked = Json::array();
    for (const Json& value : *files) {
        // A value that is not a string becomes empty here and is blocked as "empty"; the record
        // then shows the value as it was sent, so the model can recognise it.
        const std::string entry = value.is_string() ? std::string(trim(value.get_ref<const std::string&>())) : "";
        if (entry.empty()) {
            blocked.push_back({{"file", value}, {"reason", "empty"}});
            continue;
        }
        const EntryCheck check = check_entry(dir, *root, entry);
        if (!check.reason.empty()) {
            blocked.push_back({{"file", entry}, {"reason", check.reason}});
            continue;
        }
        // Ready files are named relative to the root, blocked ones as the trimmed entry. A file
        // given twice is listed twice.
        ready.push_back({{"file", check.relative}, {"next", texts::change_plan_file_next}, {"status", "ready"}});
    }

    const bool any_blocked = !blocked.empty();
    const Json record = {
        {"blocked", blocked},
        {"files", ready},
        {"goal", goal},
        {"next", any_blocked ? texts::change_plan_next_blocked : texts::change_plan_next_ready},
        {"schema", "kelo.code_change_plan.v1"},
        {"status", any_blocked ? "blocked" : "ready"},
        {"test_commands", suggested_test_commands(dir)},
    };
    return to_compact(record);
}

} // namespace kelo
