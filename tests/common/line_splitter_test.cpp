/*
 * Feeds the same input to a LineSplitter in many different pieces and checks that the lines and
 * the stopped state do not depend on where the input was cut. The helper split() feeds each chunk,
 * calls finish if asked and then reads stopped(), while its sink collects the lines. A second test
 * watches how many bytes are held while one line grows far past the cap.
 */
#include "common/line_splitter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

// Takes the place of a long line in the list, so its order among the others is checked too. It is
// longer than the 4-byte cap of the cases, so no line within that cap can equal it.
constexpr std::string_view k_too_long = "<too long>";

struct Split {
    std::vector<std::string> lines;  // k_too_long for a line told as too long
    bool stopped = false;
};

// How the sink takes each line.
enum class Taking { Moves, Copies };

// The input fed in the given pieces, then finished when asked.
Split split(LineCap cap, const std::vector<std::string_view>& chunks, bool finish, Taking taking) {
    LineSplitter splitter(cap);
    Split out;
    // The line comes by mutable reference, so a sink may move its text out. The next line must
    // come out right whether the text was moved from or left as it was.
    const LineSink sink = [&](SplitLine& line) {
        if (line.too_long) out.lines.emplace_back(k_too_long);
        else if (taking == Taking::Moves) out.lines.push_back(std::move(line.text));
        else out.lines.push_back(line.text);
    };
    bool going = true;
    for (std::string_view chunk : chunks) {
        // Feeding goes on after a stop on purpose, to see that every later call returns false as
        // well.
        const bool fed = splitter.feed(chunk, sink);
        // Once stopped it stays so.
        if (!going) {
            EXPECT_FALSE(fed);
        }
        going = fed;
    }
    if (finish) splitter.finish(sink);
    out.stopped = splitter.stopped();
    // Read after finish, so this also says that finish brings no stop the last feed had not
    // already told.
    EXPECT_EQ(out.stopped, !going);
    return out;
}

TEST(LineSplitter, CutsAtLineEndsAndHoldsTheCapExactly) {
    using namespace std::string_literals;
    // The cap counts the bytes of a line without its end: "abcd" fits in 4, "abcde" does not.
    constexpr LineCap skip{.max_line_bytes = 4, .past_cap = PastCap::Skip};
    constexpr LineCap stop{.max_line_bytes = 4, .past_cap = PastCap::Stop};
    // A CR belongs to the line end only right before the LF or at the end of the input. So
    // "ab\rcd" counts 5 bytes and is too long, while "abc\r\r\n" loses one CR and fits as "abc\r",
    // 4 bytes.
    struct Case {
        const char* desc;
        LineCap cap;
        std::string input;
        bool finish;
        std::vector<std::string> lines;
        bool stopped = false;
    } cases[] = {
        {"the cap, LF", stop, "abcd\nef\n", true, {"abcd", "ef"}},
        {"the cap, CR LF", stop, "abcd\r\nef\r\n", true, {"abcd", "ef"}},
        {"one byte more, LF, stops", stop, "ab\nabcde\nef\n", true, {"ab"}, true},
        {"one byte more, CR LF, stops", stop, "ab\nabcde\r\nef\n", true, {"ab"}, true},
        {"one byte more, LF, skipped", skip, "abcde\nef\n", true, {"<too long>", "ef"}},
        {"one byte more, CR LF, skipped", skip, "abcde\r\nef\r\n", true, {"<too long>", "ef"}},
        {"long lines in a row, skipped", skip, "abcdefghij\nabcdefghij\r\nok\n", true,
         {"<too long>", "<too long>", "ok"}},
        {"a CR inside the line counts", skip, "a\rb\nab\rcd\n", true, {"a\rb", "<too long>"}},
        {"one CR is the line end's", stop, "abc\r\r\n", true, {"abc\r"}},
        {"empty lines", stop, "\n\r\n\n", true, {"", "", ""}},
        {"a NUL byte stays in its line", stop, "a\0b\n"s, true, {"a\0b"s}},
        {"a last line without its end", stop, "ab\ncd", true, {"ab", "cd"}},
        {"a last line of the cap with a CR", stop, "abcd\r", true, {"abcd"}},
        {"a last line past the cap, skipped", skip, "ab\nabcde", true, {"ab", "<too long>"}},
        {"a last line past the cap, stops", stop, "ab\nabcde", true, {"ab"}, true},
        {"an unfinished input keeps its last line", stop, "ab\ncd", false, {"ab"}},
        {"no cap", LineCap{}, std::string(1000, 'z') + "\n", true, {std::string(1000, 'z')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::string_view input = c.input;
        // Whole, cut at every place, and one byte at a time: the same lines.
        std::vector<std::vector<std::string_view>> feeds = {{input}};
        // Runs through input.size() inclusive, so the first and last cuts also feed an empty
        // chunk. Some cuts fall between a CR and its LF, where the splitter can't yet know whether
        // the CR counts.
        for (size_t cut = 0; cut <= input.size(); ++cut) feeds.push_back({input.substr(0, cut), input.substr(cut)});
        std::vector<std::string_view> bytes;
        for (size_t at = 0; at < input.size(); ++at) bytes.push_back(input.substr(at, 1));
        feeds.push_back(bytes);
        for (size_t feed = 0; feed < feeds.size(); ++feed) {
            SCOPED_TRACE("feed " + std::to_string(feed));
            for (Taking taking : {Taking::Moves, Taking::Copies}) {
                const Split got = split(c.cap, feeds[feed], c.finish, taking);
                EXPECT_EQ(got.lines, c.lines);
                EXPECT_EQ(got.stopped, c.stopped);
            }
        }
    }
}

TEST(LineSplitter, PastTheCapNothingOfTheLineIsHeld) {
    constexpr size_t k_cap = 1000;
    for (PastCap past_cap : {PastCap::Skip, PastCap::Stop}) {
        SCOPED_TRACE(past_cap == PastCap::Skip ? "skip" : "stop");
        LineSplitter splitter({.max_line_bytes = k_cap, .past_cap = past_cap});
        size_t lines = 0;
        const LineSink sink = [&](SplitLine&) { ++lines; };
        const std::string chunk(64, 'a');
        size_t most = 0;
        // 100 pieces of 64 bytes make one line of 6400 bytes with no end; the 16th piece brings it
        // to 1024, past the cap of 1000.
        for (int piece = 0; piece < 100; ++piece) {
            (void)splitter.feed(chunk, sink);
            most = std::max(most, splitter.held_bytes());
        }
        // The extra byte leaves room for a CR after a line of exactly the cap, which is not too
        // long until the next byte is known.
        EXPECT_LE(most, k_cap + 1);
        EXPECT_EQ(splitter.held_bytes(), 0u);
        (void)splitter.feed("\nnext", sink);
        // With Skip, the LF ends the long line, the sink is told once, and the 4 bytes of "next"
        // wait for their end. With Stop, the sink is never called and nothing more is held.
        EXPECT_EQ(lines, past_cap == PastCap::Skip ? 1u : 0u);
        EXPECT_EQ(splitter.held_bytes(), past_cap == PastCap::Skip ? 4u : 0u);
    }
}

} // namespace
} // namespace kelo
