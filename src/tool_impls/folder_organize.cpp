#include "tool_impls/folder_organize.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "tool_impls/folder_organize_texts.h"

namespace kelo {

namespace {

namespace texts = folder_organize_texts;

// How many undo lines the answer spells out when a manifest holds them all.
constexpr size_t k_undo_lines_shown = 8;

struct Move {
    // As texts: invalid UTF-8 in a name replaced.
    std::string new_path;
    std::string old_path;
};

std::string undo_lines(const std::vector<Move>& moves, size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < std::min(count, moves.size()); ++i) {
        lines.push_back(fill_slots(texts::undo_line, {moves[i].new_path, moves[i].old_path}));
    }
    return join(lines, texts::undo_separator);
}

std::string rollback_part(const std::vector<Move>& moves, const std::string& manifest, bool manifest_written) {
    // Without a manifest the answer is the only undo record, so it lists every move.
    if (!manifest_written) return fill_slots(texts::rollback_unrecorded, {undo_lines(moves, moves.size())});
    if (moves.size() <= k_undo_lines_shown) {
        return fill_slots(texts::rollback_all, {manifest, undo_lines(moves, moves.size())});
    }
    return fill_slots(texts::rollback_first_eight, {manifest, undo_lines(moves, k_undo_lines_shown),
                                                    std::to_string(moves.size() - k_undo_lines_shown)});
}

} // namespace

std::string_view organize_category(std::string_view file_name) {
    const size_t dot = file_name.rfind('.');
    const std::string extension = dot == std::string_view::npos ? "" : to_lower(file_name.substr(dot + 1));
    for (const texts::Category& category : texts::categories) {
        if (std::ranges::find(category.extensions, extension) != category.extensions.end()) return category.folder;
    }
    return texts::other;
}

ToolAnswer organize_folder(const std::string& folder) { return organize_folder(folder, OrganizeOptions{}); }

ToolAnswer organize_folder(const std::string& folder, const OrganizeOptions& options) {
    std::error_code error;
    std::filesystem::directory_iterator entries(std::filesystem::path(folder), error);
    if (error) return answer_failed(std::string(texts::unreadable));

    std::vector<Move> moves;
    bool left_unsorted = false;
    // Keyed by folder name, so the list comes out in byte order.
    std::map<std::string, size_t, std::less<>> counts;
    // Stepping with an error code: a folder that fails half-way must not throw.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        // status() follows links: a link to a file is moved, the link itself.
        std::error_code status_error;
        if (!std::filesystem::is_regular_file(entry.status(status_error))) continue;
        const std::string raw_name = entry.path().filename().string();
        const std::string name = utf8_lossy(raw_name);
        if (name.starts_with('.')) continue;

        const std::string_view category = organize_category(name);
        const std::string category_folder = folder + "/" + std::string(category);
        // The file keeps its own bytes for a name; only the texts show replacements.
        if (!create_directories(category_folder, 0777) ||
            !rename_no_replace(entry.path().string(), category_folder + "/" + raw_name)) {
            left_unsorted = true;
            continue;
        }
        moves.push_back({category_folder + "/" + name, utf8_lossy(entry.path().string())});
        ++counts[std::string(category)];
    }
    const ToolOutcome outcome = left_unsorted || error ? ToolOutcome::Failed : ToolOutcome::Done;
    if (moves.empty()) return {std::string(texts::nothing_to_do), outcome};

    const std::string manifest =
        join_path(options.manifest_folder, fill_slots(texts::manifest_name, {nanos_text(now_unix_nanos())}));
    std::vector<Json> actions;
    for (const Move& move : moves) actions.push_back(move_path_action(move.new_path, move.old_path));
    const bool manifest_written = static_cast<bool>(write_rollback_manifest(manifest, texts::operation, actions));

    std::vector<std::string> category_list;
    for (const auto& [category, count] : counts) {
        category_list.push_back(fill_slots(texts::category_count, {category, std::to_string(count)}));
    }
    return {fill_slots(texts::organized, {std::to_string(moves.size()), join(category_list, texts::category_separator),
                                          rollback_part(moves, manifest, manifest_written)}),
            outcome};
}

} // namespace kelo
