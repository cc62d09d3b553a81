// code_workspace_scan: orients the model in a code project before it plans a
// change: project kinds, key files, test commands and up to 18 candidate
// files. Read-only.
#pragma once

#include <string>

#include "common/json.h"
#include "tools/tool_context.h"

namespace kelo {

// The arguments `dir` and optional `keyword`; answers the compact record
// "kelo.code_workspace_scan.v1" or a plain refusal line. With a keyword the
// candidates are code-text files whose relative path or content holds it
// (any letter case); without one, the top-level key files. A walk whose
// turn is cancelled stops with the candidates found so far.
std::string code_workspace_scan(const Json& args, const ToolCallContext& context = {});

} // namespace kelo
