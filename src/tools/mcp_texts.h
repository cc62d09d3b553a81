// The fixed texts of the MCP road: result texts the model reads, the
// descriptions of offered tools, and the words that make a call risky.
#pragma once

#include <span>
#include <string_view>

namespace kelo::mcp_texts {

// Followed by the whole tool name.
extern const std::string_view invalid_name;
// Followed by the server part of the name.
extern const std::string_view server_unavailable;
// Filled with the server's configured name.
extern const std::string_view denied;
// Followed by the policy review record, compact.
extern const std::string_view requires_confirmation;
// Server name, tool, error text.
extern const std::string_view failed;
// Status, server name, tool, trust, then the reply's text after a line feed.
extern const std::string_view result;
// An image or audio item in place of its data, which would fill every
// later request of the session: kind, MIME type, size in bytes.
extern const std::string_view omitted_media;
// A resource item holding binary data: uri, MIME type, size in bytes.
extern const std::string_view omitted_blob;
// An omitted item's MIME type or uri when the server gave none.
extern const std::string_view unknown;
// Server name, trust, the tool's own description.
extern const std::string_view description;
extern const std::string_view default_description;
extern const std::string_view sandbox_note;
// "mcp call {server} {tool}", reviewed before consent is asked.
extern const std::string_view review_command;
extern const std::string_view review_context;
// A server line past the limit: "<method> disconnected", the limit in
// bytes. The words of a broken connection are in it, so the session goes.
extern const std::string_view line_too_long;
// Lower-case words that make a tool of a trusted server need consent.
std::span<const std::string_view> risky_words();
// Error texts that name a broken connection: the session is dropped and the
// request tried once more on a fresh start.
std::span<const std::string_view> broken_connection_words();

} // namespace kelo::mcp_texts
