// The built-in tools that read the user's folders and files: `list_dir`,
// `read_file` and `file_info`. Each takes the call's arguments and answers
// one text; they change nothing and keep no state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "tools/tool_context.h"

namespace kelo {

// How many characters `read_file` shows before its truncation mark.
inline constexpr size_t k_read_file_chars = 8000;

// The names in `folder` as texts (invalid UTF-8 shown as U+FFFD), in the
// order the system lists them, without names beginning with "."; the error
// is the system's text when the folder cannot be listed.
Result<std::vector<std::string>> list_visible_entries(const std::string& folder);

// The text followed by a line break and "…(已截断)".
std::string append_truncation_mark(std::string text);

std::string run_list_dir(const Json& args);
std::string run_read_file(const Json& args, const ToolCallContext& context = {});
std::string run_file_info(const Json& args);

} // namespace kelo
