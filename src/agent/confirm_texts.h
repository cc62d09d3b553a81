// The summary lines of calls that wait for the user's consent. "{}" marks
// where the values go, in order.
#pragma once

#include <span>
#include <string_view>

namespace kelo::confirm_texts {

// Between a shell command's purpose (and a line feed) and the command.
extern const std::string_view run_with_purpose;
extern const std::string_view run_command;
extern const std::string_view move_summary;
extern const std::string_view write_summary;
extern const std::string_view patch_summary;
// The folder's name, then its number of visible files.
extern const std::string_view organize_summary;
// The MCP server, then the tool.
extern const std::string_view mcp_summary;
extern const std::string_view other_summary;
// After the summary of a command the exec policy denies whatever the user says.
extern const std::string_view denied_suffix;
// The name of the agent or program agent_launch would start.
extern const std::string_view launch_summary;
// The whole request when every action moves a file to the bin.
extern const std::string_view trash_one;
extern const std::string_view trash_many;
extern const std::string_view enumeration_comma;

// The answers of running confirmed actions.
extern const std::string_view no_actions;
extern const std::string_view expired;
// An action that Kelo did not ask about, or one that already ran.
extern const std::string_view not_pending;
// Succeeded, then failed.
extern const std::string_view some_failed;
extern const std::string_view all_failed;
extern const std::string_view all_succeeded;

} // namespace kelo::confirm_texts
