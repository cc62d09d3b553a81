// The line splitter every reader of outside lines uses. The first byte is
// the cap (0..31), the second what a longer line does and how the input is
// cut into chunks; the rest is the input. However it is cut, the lines are
// those of the input split at "\n" with one "\r" before it dropped, a line
// past the cap is skipped or stops the splitting, and no more than the cap
// and a byte of an unfinished line is ever held.
#include <string>
#include <vector>

#include "common/line_splitter.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

constexpr std::string_view k_too_long = "<too long>";

struct Split {
    std::vector<std::string> lines;
    bool stopped = false;
    bool operator==(const Split&) const = default;
};

// What the splitter must hand out, worked out line by line.
Split expected(std::string_view input, LineCap cap) {
    Split out;
    while (!input.empty()) {
        const size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() <= cap.max_line_bytes) {
            out.lines.emplace_back(line);
        } else if (cap.past_cap == PastCap::Skip) {
            out.lines.emplace_back(k_too_long);
        } else {
            out.stopped = true;
            break;
        }
    }
    return out;
}

Split split(std::string_view input, LineCap cap, uint8_t cut) {
    LineSplitter splitter(cap);
    Split out;
    const LineSink sink = [&](SplitLine& line) {
        check(line.text.find('\n') == std::string::npos, "no line holds a line feed");
        check(!line.too_long || line.text.empty(), "a line past the cap carries none of its bytes");
        out.lines.push_back(line.too_long ? std::string(k_too_long) : std::move(line.text));
    };
    size_t step = cut == 0 ? input.size() : 1 + cut % 5;
    for (size_t at = 0; at < input.size(); at += step, step = 1 + (step * 7 + cut) % 11) {
        const bool going = splitter.feed(input.substr(at, step), sink);
        check(going == !splitter.stopped(), "feed answers whether it goes on");
        check(splitter.held_bytes() <= cap.max_line_bytes + 1, "at most the cap and a byte are held");
    }
    splitter.finish(sink);
    out.stopped = splitter.stopped();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const LineCap cap{.max_line_bytes = data[0] % 32u, .past_cap = (data[1] & 1) ? PastCap::Skip : PastCap::Stop};
    const uint8_t cut = data[1] >> 1;
    const std::string_view input = fuzz::as_text(data + 2, size - 2);
    const Split want = expected(input, cap);
    check(split(input, cap, 0) == want, "the whole input splits into its lines");
    check(split(input, cap, cut) == want, "the input in chunks splits as the whole");
    return 0;
}
