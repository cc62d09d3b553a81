/*
 * Builds an MCP server entry around an inline Python script and computes the text its reply
 * carries. Both sides count the same JSON wrapping, so the literals in the script's tools/call
 * branch must stay byte for byte equal to k_head, k_before_text and k_tail.
 */
#include "support/sized_line_server.h"

namespace kelo::testing {

namespace {

// The reply around the text, with a one-digit id: the only call of a
// session comes after initialize (1) and tools/list (2) or as the first
// request after initialize.
constexpr std::string_view k_head = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view k_before_text = R"(,"result":{"content":[{"type":"text","text":")";
constexpr std::string_view k_tail = R"("}]}})";

// Run with -c, so argv[1] is the size and argv[2] the line end, which is not counted in the size.
// Output goes through the binary buffer and is flushed after each reply.
constexpr std::string_view k_script = R"(
import json, sys
size, end = int(sys.argv[1]), sys.argv[2].encode()
out = sys.stdout.buffer
def send(data):
    out.write(data)
    out.flush()
for raw in sys.stdin.buffer:
    try:
        message = json.loads(raw)
    except ValueError:
        continue
    if "id" not in message:
        continue
    method, ident = message.get("method"), message["id"]
    if method == "initialize":
        result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                  "serverInfo": {"name": "sized-line", "version": "1"}}
    elif method == "tools/list":
        result = {"tools": [{"name": "line", "inputSchema": {"type": "object"}}]}
    elif method == "tools/call":
        head = ('{"jsonrpc":"2.0","id":%d,"result":{"content":[{"type":"text","text":"' % ident).encode()
        tail = b'"}]}}'
        send(head + b"x" * (size - len(head) - len(tail)) + tail + end)
        continue
    else:
        result = {}
    send(json.dumps({"jsonrpc": "2.0", "id": ident, "result": result}).encode() + b"\n")
)";

} // namespace

Json sized_line_mcp_entry(std::string_view name, size_t line_bytes, std::string_view line_end) {
    return {{"name", name},
            {"command", "python3"},
            {"args", {"-c", k_script, std::to_string(line_bytes), line_end}},
            {"trust", "trusted"}};
}

std::string sized_line_reply_text(size_t line_bytes) {
    // The 1 is the id's single digit. The wrapping is 22 + 1 + 45 + 5 = 73 bytes, so a line of 100
    // carries 27 letters; `line_bytes` must be at least 73, as the subtraction is unsigned.
    const size_t around = k_head.size() + 1 + k_before_text.size() + k_tail.size();
    return std::string(line_bytes - around, 'x');
}

} // namespace kelo::testing
