#include "tool_impls/code_workspace_scan.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/secret_locations.h"
#include "platform/user_files.h"
#include "tool_impls/code_text.h"
#include "tool_impls/code_tool_texts.h"
#include "tool_impls/project_paths.h"
#include "tool_impls/test_commands.h"

namespace kelo {

namespace {

namespace texts = code_tool_texts;

constexpr size_t k_candidate_limit = 18;

struct ProjectMarker {
    std::string_view file;
    std::string_view kind;
};
constexpr std::array<ProjectMarker, 3> k_project_markers = {{
    {"Cargo.toml", "rust"},
    {"package.json", "node"},
    {"src-tauri/Cargo.toml", "tauri"},
}};
constexpr std::array<std::string_view, 6> k_key_files = {
    "Cargo.toml", "package.json", "src-tauri/Cargo.toml", "src-tauri/src/main.rs", "ui/index.html", "vite.config.mjs",
};
constexpr std::array<std::string_view, 5> k_key_file_candidates = {
    "Cargo.toml", "package.json", "ui/index.html", "src-tauri/Cargo.toml", "src-tauri/src/main.rs",
};
// The only folders that can hold a key-file candidate: a scan without a
// keyword walks these alone, so scanning a home folder stays quick.
constexpr std::array<std::string_view, 3> k_key_file_folders = {"ui", "src-tauri", "src-tauri/src"};
// Dependencies, build output and version control.
constexpr std::array<std::string_view, 6> k_skipped_names = {
    ".git", "dist", "target", "dist-ui", ".DS_Store", "node_modules",
};

template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& table) {
    for (std::string_view entry : table) {
        if (text == entry) return true;
    }
    return false;
}

bool is_skipped(std::string_view name) { return is_one_of(name, k_skipped_names) || name.ends_with(".kelo-bak"); }

Json project_kinds(std::string_view dir) {
    Json kinds = Json::array();
    for (const ProjectMarker& marker : k_project_markers) {
        if (names_something(join_path(dir, marker.file))) kinds.push_back(marker.kind);
    }
    if (kinds.empty()) kinds.push_back("unknown");
    return kinds;
}

Json present_key_files(std::string_view dir) {
    Json present = Json::array();
    for (std::string_view file : k_key_files) {
        if (names_something(join_path(dir, file))) present.push_back(file);
    }
    return present;
}

struct Folder {
    std::string path;
    // Relative to the scanned folder, "" for the folder itself.
    std::string relative;
};

// Whether the file's lower-cased text holds `keyword` (lower-cased, not
// empty). Read in pieces, so no lower-cased copy of a whole file is made; a
// match across two pieces is found through the end kept of the one before.
bool text_holds(const std::string& path, const std::string& keyword, const UserReadOptions& read) {
    bool found = false;
    std::string carried;
    const Result<void> whole = read_user_text_pieces(
        path,
        [&](std::string_view piece) {
            if (found) return;
            const std::string lowered = carried + to_lower(piece);
            found = contains(lowered, keyword);
            carried = lowered.substr(lowered.size() - std::min(lowered.size(), keyword.size() - 1));
        },
        read);
    // A match counts only in a file that is text to its end.
    return whole && found;
}

// Depth first, the last subfolder listed walked first; stops at the limit.
class CandidateWalk {
public:
    CandidateWalk(std::string lowered_keyword, const UserReadOptions& read, const CancelToken* cancel)
        : m_keyword(std::move(lowered_keyword)), m_read(read), m_cancel(cancel) {
        m_read.unreadable = &m_unreadable;
    }

    Json run(const std::string& dir) {
        m_stack.push_back({dir, ""});
        while (!m_stack.empty() && m_candidates.size() < k_candidate_limit && !is_cancelled(m_cancel)) {
            Folder folder = std::move(m_stack.back());
            m_stack.pop_back();
            if (first_visit(folder.path)) walk_folder(folder);
        }
        return m_candidates;
    }

private:
    // Folder links may point back at an ancestor: each folder is walked once,
    // under the first path that reached it.
    bool first_visit(const std::string& path) {
        const Result<PathInfo> info = look_up_path(path);
        return info && m_walked.insert({info->device, info->inode}).second;
    }

    void walk_folder(const Folder& folder) {
        std::error_code error;
        std::filesystem::directory_iterator entries(std::filesystem::path(folder.path), error);
        // Stepping with an error code: a folder that fails half-way ends its listing.
        for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
            const std::string name = entries->path().filename().string();
            const std::string name_text = utf8_lossy(name);
            if (is_skipped(name_text)) continue;
            const std::string path = join_path(folder.path, name);
            const std::string relative = folder.relative.empty() ? name_text : folder.relative + "/" + name_text;
            std::error_code status_error;
            const std::filesystem::file_status status = entries->status(status_error);
            if (!status_error && std::filesystem::is_directory(status)) {
                if (!m_keyword.empty() || is_one_of(relative, k_key_file_folders)) m_stack.push_back({path, relative});
                continue;
            }
            if (!is_code_text_file(name_text)) continue;
            consider_file(path, relative, std::filesystem::is_regular_file(status));
            if (m_candidates.size() >= k_candidate_limit) return;
        }
    }

    void consider_file(const std::string& path, const std::string& relative, bool regular) {
        if (m_keyword.empty()) {
            if (is_one_of(relative, k_key_file_candidates)) add(relative, "key_file");
            return;
        }
        if (contains(to_lower(relative), m_keyword)) {
            add(relative, "name");
            return;
        }
        // Only regular files are read: opening a named pipe would wait for a writer.
        if (regular && text_holds(path, m_keyword, m_read)) add(relative, "content");
    }

    void add(const std::string& relative, std::string_view match) {
        m_candidates.push_back({{"match", match}, {"path", relative}});
    }

    std::string m_keyword;
    // Every file the walk reads is checked against one set.
    LocationSet m_unreadable = unreadable_location_set();
    UserReadOptions m_read;
    // A keyword walk reads every code file below the folder: a home folder
    // takes long, so it stops with its turn.
    const CancelToken* m_cancel;
    std::vector<Folder> m_stack;
    std::set<std::pair<uint64_t, uint64_t>> m_walked;
    Json m_candidates = Json::array();
};

std::string_view next_hint(bool has_keyword, bool found) {
    if (!has_keyword) return texts::scan_next_no_keyword;
    return found ? texts::scan_next_found : texts::scan_next_nothing;
}

} // namespace

std::string code_workspace_scan(const Json& args, const ToolCallContext& context, const UserReadOptions& read) {
    const std::string dir = trimmed_arg(args, "dir");
    const std::string keyword = trimmed_arg(args, "keyword");
    if (!is_allowed_project_dir(dir)) return std::string(texts::scan_bad_dir);
    if (!names_folder(dir)) return std::string(texts::scan_not_project) + base_name(dir);

    const Json candidates = CandidateWalk(to_lower(keyword), read, context.cancel).run(dir);
    const Json record = {
        {"candidates", candidates},
        {"dir", dir},
        {"key_files", present_key_files(dir)},
        {"keyword", keyword},
        {"next", next_hint(!keyword.empty(), !candidates.empty())},
        {"project", project_kinds(dir)},
        {"schema", "kelo.code_workspace_scan.v1"},
        {"test_commands", suggested_test_commands(dir)},
    };
    return to_compact(record);
}

} // namespace kelo
