// The server-sent-event reader with tool-call assembly. A body gives the
// same reply however the network cuts it into chunks; the text is valid
// UTF-8 and is exactly the pieces handed out; every assembled tool call is
// complete.
#include <string>
#include <vector>

#include "agent/stream.h"
#include "common/text.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// Holds what one pass over a body produced, so that two passes can be compared. The entry point
// takes the first input byte as the chunking choice and the rest as the body, then reads that body
// once whole and once cut up. Text, answered flag and tool calls must agree between the two; the
// shape of the tool calls is then checked on the whole read alone, which the equality extends to
// the other.
struct Read {
    StepReply reply;
    std::string pieces;
    bool answered = false;
};

// The body in chunks whose sizes the first byte picks (0: one chunk).
Read read_body(std::string_view body, uint8_t cut) {
    ChatStreamReader reader;
    Read read;
    const auto on_text = [&](const std::string& piece) {
        check(!piece.empty(), "no empty content piece is handed out");
        read.pieces += piece;
    };
    if (cut == 0) {
        reader.feed(body, on_text);
    } else {
        size_t step = 1 + cut % 7;
        // The position moves by the old step before the next one is computed. With cut 9 the
        // chunks are 3, 12 and 5 bytes long at offsets 0, 3 and 15. A step stays within 1 to 13,
        // so the loop always advances, and substr shortens the last chunk.
        for (size_t at = 0; at < body.size(); at += step, step = 1 + (step * 5 + cut) % 13)
            reader.feed(body.substr(at, step), on_text);
    }
    read.reply = reader.reply();
    read.answered = reader.answered();
    check(count_chars(reader.body_start(40)) <= 40, "the body start is at most the asked length");
    check(is_valid_utf8(reader.body_start(40)), "the body start is valid UTF-8");
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no chunking choice, and size - 1 would wrap around.
    if (size == 0) return 0;
    const std::string_view body = fuzz::as_text(data + 1, size - 1);
    const Read whole = read_body(body, 0);
    // Setting the low bit keeps the choice from being 0, which would repeat the one-chunk read; 8
    // becomes 9.
    const Read cut = read_body(body, data[0] | 1);

    check(whole.reply.text == whole.pieces, "the text is the pieces handed out, in order");
    check(is_valid_utf8(whole.reply.text), "the text is valid UTF-8");
    check(cut.reply.text == whole.reply.text, "chunk boundaries do not change the text", whole.reply.text);
    check(cut.answered == whole.answered, "chunk boundaries do not change whether the stream answered");
    check(cut.reply.tool_calls == whole.reply.tool_calls, "chunk boundaries do not change the tool calls");
    for (const Json& call : whole.reply.tool_calls) {
        const std::string compact = to_compact(call);
        check(text_or(call, "type") == "function", "a tool call is a function call", compact);
        check(find_member(call, "id") && find_member(call, "id")->is_string(), "a tool call has a text id", compact);
        const Json* function = find_member(call, "function");
        check(function && !text_or(*function, "name").empty(), "a tool call has a name", compact);
        check(find_member(*function, "arguments")->is_string(), "a tool call's arguments are a text", compact);
        fuzz::for_each_text(call, [&](const std::string& text) {
            check(is_valid_utf8(text), "a tool call holds valid UTF-8 only", compact);
        });
    }
    return 0;
}
