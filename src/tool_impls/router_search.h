// The built-in tools that find files by name: `find_files` under a given
// folder and `search_files` under the home folder, both through one bounded
// depth-first walk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/cancel_token.h"
#include "tools/tool_context.h"

namespace kelo {

struct SearchLimits {
    // Folders taken from the stack (opened or not) before the walk gives up.
    size_t folders = 1200;
    // Hits after which the walk stops at once.
    size_t hits = 50;
    // The calling turn's token: raised, the walk stops with what it found.
    const CancelToken* cancel = nullptr;
};

// Names containing `keyword` (both lower-cased, full Unicode) under `root`,
// links followed; names beginning with "." and `node_modules` in any ASCII
// case are neither reported nor entered. Answers the hits one a line, or the
// not-found text; a `root` that is no folder answers that it cannot search.
std::string search_tree(std::string_view root, std::string_view keyword, const SearchLimits& limits = {});

std::string run_find_files(const Json& args, const ToolCallContext& context = {});
std::string run_search_files(const Json& args, const ToolCallContext& context = {});

} // namespace kelo
