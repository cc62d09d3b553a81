#include "common/line_splitter.h"

#include <utility>

namespace kelo {

bool LineSplitter::past_cap(size_t length, char last) const {
    if (length <= m_cap.max_line_bytes) return false;
    // One byte over may still be the "\r" of a "\r\n" to come.
    return length - m_cap.max_line_bytes > 1 || last != '\r';
}

bool LineSplitter::overflow(const LineSink& sink, bool ended) {
    // Given back at once: a reader may go on long after such a line.
    m_pending = std::string();
    if (m_cap.past_cap == PastCap::Stop) {
        m_stopped = true;
        return false;
    }
    m_skipping = !ended;
    if (ended) sink(SplitLine{.too_long = true});
    return true;
}

bool LineSplitter::feed(std::string_view bytes, const LineSink& sink) {
    while (!m_stopped && !bytes.empty()) {
        // Only new bytes are searched: a line that comes in many chunks is
        // scanned once.
        const size_t newline = bytes.find('\n');
        if (m_skipping) {
            if (newline == std::string_view::npos) return true;
            m_skipping = false;
            bytes.remove_prefix(newline + 1);
            sink(SplitLine{.too_long = true});
            continue;
        }
        if (newline == std::string_view::npos) {
            if (past_cap(m_pending.size() + bytes.size(), bytes.back())) return overflow(sink, false);
            m_pending.append(bytes);
            return true;
        }
        const std::string_view piece = bytes.substr(0, newline);
        bytes.remove_prefix(newline + 1);
        const char last = !piece.empty() ? piece.back() : !m_pending.empty() ? m_pending.back() : '\n';
        const size_t line_end = last == '\r' ? 1 : 0;
        if (m_pending.size() + piece.size() - line_end > m_cap.max_line_bytes) {
            if (!overflow(sink, true)) return false;
            continue;
        }
        SplitLine line;
        if (m_pending.empty()) {
            line.text.assign(piece);
        } else {
            // A line that came in pieces leaves with its buffer, uncopied.
            m_pending.append(piece);
            line.text = std::move(m_pending);
            m_pending = std::string();
        }
        if (line_end != 0) line.text.pop_back();
        sink(std::move(line));
    }
    return !m_stopped;
}

void LineSplitter::finish(const LineSink& sink) {
    if (m_stopped) return;
    if (m_skipping) {
        m_skipping = false;
        sink(SplitLine{.too_long = true});
        return;
    }
    if (m_pending.empty()) return;
    // What is held is within the cap, or one byte over with a "\r" at its end.
    SplitLine line{.text = std::move(m_pending)};
    m_pending = std::string();
    if (line.text.back() == '\r') line.text.pop_back();
    sink(std::move(line));
}

} // namespace kelo
