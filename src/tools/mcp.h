// Tools of the configured MCP servers, offered to the model after the
// built-in ones.
#pragma once

#include "common/json.h"

namespace kelo {

// One definition per listed tool of every usable server, in configuration
// order; an empty array when there is none. Never fails: a server that cannot
// be used is left out.
Json mcp_tool_definitions();

} // namespace kelo
