// Cuts a stream of bytes, fed in chunks as it is read, into lines with a cap
// on their length: the one splitter of every reader of lines from outside
// (requests on stdin, a child's output, a streamed model reply, a file read
// line by line). What a line past the cap does is the reader's choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelo {

// What a line longer than the cap does.
enum class PastCap {
    // It is handed on once, as too long, when its end comes (or the input
    // ends); its bytes are dropped unread and the next line follows.
    Skip,
    // The lines before it are handed on, then nothing more: the splitter has
    // stopped.
    Stop,
};

struct LineCap {
    // The longest line, its line end ("\n" or "\r\n") not counted.
    size_t max_line_bytes = SIZE_MAX;
    PastCap past_cap = PastCap::Stop;
};

// One line: the bytes before a "\n" without that "\n" and without one "\r"
// right before it. A line past the cap under PastCap::Skip is only the news
// that it was too long.
struct SplitLine {
    std::string text;
    bool too_long = false;
};

// Gets each line in the splitter's own buffer, reused for the next line
// unless the sink moves the text away (as a reader that keeps lines does).
using LineSink = std::function<void(SplitLine& line)>;

class LineSplitter {
public:
    explicit LineSplitter(LineCap cap = {}) : m_cap(cap) {}

    // Hands each line these bytes complete to `sink`, in order. Of a line
    // that has not ended it holds at most the cap and a byte (the "\r" of a
    // "\r\n" to come); one that grows past that is dropped at once. False
    // once it has stopped; later bytes are ignored.
    bool feed(std::string_view bytes, const LineSink& sink);

    // The input has ended: bytes after the last "\n" are a last line (a "\r"
    // at their end dropped as before a "\n"); one past the cap is handed on
    // as too long under PastCap::Skip.
    void finish(const LineSink& sink);

    // True once a line passed the cap under PastCap::Stop.
    bool stopped() const { return m_stopped; }
    // The bytes of an unfinished line it holds.
    size_t held_bytes() const { return m_pending.size(); }

private:
    // True when `length` held bytes ending in `last` already make the line
    // longer than the cap, whatever comes next.
    bool past_cap(size_t length, char last) const;
    // The line being read went past the cap: false when that stops us.
    bool overflow(const LineSink& sink, bool ended);
    // Hands m_line to the sink, then lets go of a long line's buffer.
    void deliver(const LineSink& sink);

    LineCap m_cap;
    std::string m_pending;
    SplitLine m_line;
    // Dropping the rest of a line past the cap until its end.
    bool m_skipping = false;
    bool m_stopped = false;
};

} // namespace kelo
