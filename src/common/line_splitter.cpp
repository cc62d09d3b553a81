#include "common/line_splitter.h"

#include <utility>

namespace kelo {

namespace {

// A buffer up to this size is kept for the next line; a longer line's goes
// back at once.
constexpr size_t k_kept_capacity = size_t{64} << 10;

void release_if_long(std::string& buffer) {
    if (buffer.capacity() > k_kept_capacity) buffer = std::string();
}

} // namespace

bool LineSplitter::past_cap(size_t length, char last) const {
    if (length <= m_cap.max_line_bytes) return false;
    // One byte over may still be the "\r" of a "\r\n" to come.
    return length - m_cap.max_line_bytes > 1 || last != '\r';
}

void LineSplitter::deliver(const LineSink& sink) {
    sink(m_line);
    release_if_long(m_line.text);
}

bool LineSplitter::overflow(const LineSink& sink, bool ended) {
    // Given back at once: a reader may go on long after such a line.
    m_pending = std::string();
    if (m_cap.past_cap == PastCap::Stop) {
        m_stopped = true;
        return false;
    }
    m_skipping = !ended;
    if (ended) {
        m_line.text.clear();
        m_line.too_long = true;
        deliver(sink);
    }
    return true;
}

bool LineSplitter::feed(std::string_view bytes, const LineSink& sink) {
    while (!m_stopped && !bytes.empty()) {
        // Only new bytes are searched: a line that comes in many chunks is
        // scanned once.
        const size_t newline = bytes.find('\n');
        if (m_skipping) {
            if (newline == std::string_view::npos) return true;
            bytes.remove_prefix(newline + 1);
            (void)overflow(sink, true);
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
        if (m_pending.empty()) {
            m_line.text.assign(piece);
        } else {
            // A line that came in pieces is handed on in its own buffer, uncopied.
            m_pending.append(piece);
            std::swap(m_line.text, m_pending);
            m_pending.clear();
        }
        if (line_end != 0) m_line.text.pop_back();
        m_line.too_long = false;
        deliver(sink);
    }
    return !m_stopped;
}

void LineSplitter::finish(const LineSink& sink) {
    if (m_stopped) return;
    if (m_skipping) {
        m_skipping = false;
        (void)overflow(sink, true);
        return;
    }
    if (m_pending.empty()) return;
    // What is held is within the cap, or one byte over with a "\r" at its end.
    std::swap(m_line.text, m_pending);
    m_pending = std::string();
    if (m_line.text.back() == '\r') m_line.text.pop_back();
    m_line.too_long = false;
    deliver(sink);
}

} // namespace kelo
