#include "tool_impls/text_file_head.h"

#include <string_view>
#include <utility>

#include "common/text.h"
#include "platform/user_files.h"

namespace kelo {

Result<TextHead> read_text_head(const std::string& path, size_t keep, const CancelToken* cancel) {
    // A character is at most four bytes: `keep` of them and one more fit.
    const size_t window = (keep + 1) * 4;
    Result<TextPrefix> read = read_user_text_prefix(path, window, cancel);
    if (!read) return read.error();
    TextHead head;
    const std::string_view kept = take_chars(read->text, keep);
    head.longer = read->more || kept.size() < read->text.size();
    head.blank = !read->more && is_blank(read->text);
    head.head.assign(kept);
    return head;
}

} // namespace kelo
