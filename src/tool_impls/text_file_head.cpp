#include "tool_impls/text_file_head.h"

#include <limits>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "platform/user_files.h"

namespace kelo {

namespace {

class HeadCollector {
public:
    explicit HeadCollector(size_t keep) : m_keep(keep) {}

    // Takes the next whole characters of the file.
    void take(std::string_view piece) {
        if (m_head.blank) {
            for (char32_t code_point : decode_utf8(piece)) {
                if (!is_white_space(code_point)) {
                    m_head.blank = false;
                    break;
                }
            }
        }
        if (m_head.longer) return;
        const size_t chars = count_chars(piece);
        if (m_kept + chars <= m_keep) {
            m_head.head.append(piece);
            m_kept += chars;
            return;
        }
        m_head.head.append(take_chars(piece, m_keep - m_kept));
        m_kept = m_keep;
        m_head.longer = true;
    }

    TextHead done() && { return std::move(m_head); }

private:
    size_t m_keep;
    size_t m_kept = 0;
    TextHead m_head;
};

} // namespace

Result<TextHead> read_text_head(const std::string& path, size_t keep) {
    HeadCollector collector(keep);
    // No byte limit: only the head is kept, so a long log still shows its start.
    const Result<void> read = read_user_text_pieces(
        path, [&](std::string_view piece) { collector.take(piece); },
        {.max_bytes = std::numeric_limits<size_t>::max()});
    if (!read) return read.error();
    return std::move(collector).done();
}

} // namespace kelo
