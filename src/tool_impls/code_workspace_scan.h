// code_workspace_scan: orients the model in a code project before it plans a
// change: project kinds, key files, test commands and up to 18 candidate
// files. Read-only.
#pragma once

#include <string>

#include "common/json.h"
#include "platform/user_files.h"
#include "tools/tool_context.h"

namespace kelo {

// The arguments `dir` and optional `keyword`; answers the compact record
// "kelo.code_workspace_scan.v1" or a plain refusal line. With a keyword the
// candidates are code-text files whose relative path or content holds it
// (any letter case); without one, the top-level key files. A walk whose
// turn is cancelled stops with the candidates found so far. Each file's
// content is read bounded by `read`: a file past the limit, like one that
// cannot be read, only loses its content match.
std::string code_workspace_scan(const Json& args, const ToolCallContext& context = {},
                                const UserReadOptions& read = {});

} // namespace kelo
