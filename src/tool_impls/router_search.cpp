/*
 * Both tools check their arguments and end in search_tree, which runs one TreeSearch and words its
 * result. The walk keeps its own stack of folders instead of recursing: visit() reads one folder,
 * records the matching names and pushes the subfolders for later. It ends when the stack is empty
 * or a limit or the cancel token stops it, and the hits found by then are still answered.
 */
#include "tool_impls/router_search.h"

#include <dirent.h>

#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/user_files.h"
#include "tool_impls/router_args.h"
#include "tool_impls/router_texts.h"

namespace kelo {

namespace {

namespace texts = router_texts;

bool is_skipped(std::string_view name) { return name.starts_with('.') || ascii_iequals(name, "node_modules"); }

// One walk: the folders still to visit (the last pushed is taken first) and
// the hits so far.
class TreeSearch {
public:
    // The keyword must arrive lower-cased, since visit() lowers only the names it compares it
    // with.
    TreeSearch(std::string root, std::string keyword, const SearchLimits& limits)
        : m_keyword(std::move(keyword)), m_limits(limits), m_stack{std::move(root)} {}

    // Callable only on a temporary: the run empties the stack and moves the hits out, so an object
    // serves one search.
    std::vector<std::string> run() && {
        size_t taken = 0;
        while (!m_stack.empty()) {
            std::string folder = std::move(m_stack.back());
            m_stack.pop_back();
            // The count rises before the comparison, so with folders = 2 the third folder popped
            // is dropped unread. The token is looked at once per folder, not per name.
            if (++taken > m_limits.folders || m_hits.size() >= m_limits.hits || is_cancelled(m_limits.cancel)) break;
            if (!visit(folder)) break;
        }
        return std::move(m_hits);
    }

private:
    // False when the walk is to stop.
    bool visit(const std::string& folder) {
        DIR* listing = ::opendir(folder.c_str());
        // A folder that cannot be opened is passed over, yet it has already used up one of the
        // allowed folders.
        if (!listing) return true;
        bool go_on = true;
        while (const dirent* entry = ::readdir(listing)) {
            // Copied because the next readdir may overwrite the entry. Paths are built from these
            // raw bytes, so a name that is not valid UTF-8 can still be opened; the lossy form
            // serves matching and the answer.
            const std::string raw_name(entry->d_name);
            const std::string name = utf8_lossy(raw_name);
            // This also drops "." and "..", which would otherwise lead the walk back into the same
            // folder and its parent.
            if (is_skipped(name)) continue;
            const std::string path = join_path(folder, raw_name);
            if (contains(to_lower(name), m_keyword)) {
                m_hits.push_back(utf8_lossy(path));
                if (m_hits.size() >= m_limits.hits) {
                    go_on = false;
                    // Leaves the loop rather than the method, so that closedir still runs.
                    break;
                }
            }
            // Tested whether or not the name matched: a folder that is itself a hit is also
            // entered.
            if (names_folder(path)) m_stack.push_back(path);
        }
        ::closedir(listing);
        return go_on;
    }

    std::string m_keyword;
    SearchLimits m_limits;
    std::vector<std::string> m_stack;
    std::vector<std::string> m_hits;
};

} // namespace

std::string search_tree(std::string_view root, std::string_view keyword, const SearchLimits& limits) {
    const std::string root_text(root);
    if (!names_folder(root_text)) return fill_slots(texts::search_root_missing, {root});
    std::vector<std::string> hits = TreeSearch(root_text, to_lower(keyword), limits).run();
    if (hits.empty()) return fill_slots(texts::search_not_found, {root, keyword});
    return fill_slots(texts::search_found, {std::to_string(hits.size()), join(hits, "\n")});
}

std::string run_find_files(const Json& args, const ToolCallContext& context) {
    const std::string dir = text_argument(args, "dir");
    const std::string keyword = text_argument(args, "keyword");
    // The folder is checked before the keyword.
    if (!is_absolute_path(dir)) return std::string(texts::dir_invalid);
    if (keyword.empty()) return std::string(texts::keyword_missing);
    // Only the token is set, so the folder and hit limits keep their defaults of 1200 and 50.
    return search_tree(dir, keyword, {.cancel = context.cancel});
}

std::string run_search_files(const Json& args, const ToolCallContext& context) {
    const std::string query = text_argument(args, "query");
    if (query.empty()) return std::string(texts::query_missing);
    return search_tree(home_dir().value_or(""), query, {.cancel = context.cancel});
}

} // namespace kelo
