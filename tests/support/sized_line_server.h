// An MCP server whose answer to every tools/call is one line of an exact
// length, for the bound on a server's lines: the mcp.json entry of a real
// python3 child that answers initialize and tools/list as usual, then
// replies to a call with a line of `line_bytes` bytes before its line end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace kelo::testing {

// {"name","command":"python3","args":["-c",script,...],"trust":"trusted"};
// `line_end` is "\n" or "\r\n".
Json sized_line_mcp_entry(std::string_view name, size_t line_bytes, std::string_view line_end);

// The text of the reply's one content item: what is left of the line once
// the JSON-RPC reply around it is counted.
std::string sized_line_reply_text(size_t line_bytes);

} // namespace kelo::testing
