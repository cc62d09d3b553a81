/*
 * Answers the reading tools with a folder listing, the head of a text file or a description of a
 * path. Each tool checks that the path is absolute, asks for the data and turns an error into
 * answer text too, so its caller gets a plain string either way. Entries are gathered in system
 * order first and sorted only for the answer.
 */
#include "tool_impls/router_files.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "config/system_helpers.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "tool_impls/router_args.h"
#include "tool_impls/router_texts.h"
#include "tool_impls/text_file_head.h"

namespace kelo {

namespace {

namespace texts = router_texts;

// Owns the folder stream and closes it on every way out of list_visible_entries, also when growing
// the list throws. Copying is deleted because two owners would close the same stream twice. A null
// stream, from a failed opendir, is allowed and not closed.
class FolderListing {
public:
    explicit FolderListing(DIR* folder) : m_folder(folder) {}
    ~FolderListing() {
        if (m_folder) ::closedir(m_folder);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;
    DIR* get() const { return m_folder; }

private:
    DIR* m_folder;
};

} // namespace

Result<std::vector<std::string>> list_visible_entries(const std::string& folder) {
    // opendir would read the path only up to the NUL and list another folder, so this ends as an
    // invalid argument.
    if (holds_nul(folder)) return system_error(EINVAL);
    const FolderListing listing(::opendir(folder.c_str()));
    // errno still holds opendir's reason here; a system call put in between could overwrite it.
    if (!listing.get()) return system_error(errno);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing.get())) {
        // This view points into the entry, which the next readdir may overwrite, so the list must
        // keep its own string.
        const std::string_view name(entry->d_name);
        if (name.starts_with('.')) continue;
        names.push_back(utf8_lossy(name));
    }
    return names;
}

std::string append_truncation_mark(std::string text) {
    text += texts::truncation_mark;
    return text;
}

std::string run_list_dir(const Json& args) {
    const std::string path = text_argument(args, "path");
    if (!is_absolute_path(path)) return std::string(texts::path_invalid);
    Result<std::vector<std::string>> listed = list_visible_entries(path);
    if (!listed) return fill_slots(texts::cannot_read, {path, listed.error().text});
    std::vector<std::string> names = std::move(*listed);
    // Plain byte order: capitals before small letters, no natural order.
    std::sort(names.begin(), names.end());
    if (names.empty()) return fill_slots(texts::folder_empty, {path});
    return fill_slots(texts::folder_listing, {path, std::to_string(names.size()), join(names, "\n")});
}

std::string run_read_file(const Json& args, const ToolCallContext& context) {
    const std::string path = text_argument(args, "path");
    if (!is_absolute_path(path)) return std::string(texts::path_invalid);
    Result<TextHead> read = read_text_head(path, k_read_file_chars, context.cancel);
    if (!read) return fill_slots(texts::cannot_read, {path_tail(path), read.error().text});
    // Tested before `longer`, so a text marked blank gets the empty-file answer and no truncation
    // mark.
    if (read->blank) return std::string(texts::file_empty);
    if (read->longer) return append_truncation_mark(std::move(read->head));
    return std::move(read->head);
}

std::string run_file_info(const Json& args) {
    const std::string path = text_argument(args, "path");
    if (!is_absolute_path(path)) return std::string(texts::path_invalid);
    Result<std::string> described = describe_path(path);
    return described ? *described : described.error().text;
}

} // namespace kelo
