// Reads one tool result text, and nothing else, into a ToolResultAnalysis: did
// the call succeed, is its effect verified or only a warning, which rollback,
// rollback manifest and URL it names, and which failure class it belongs to
// with the hint the model gets for it.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace kelo {

// The verdict a JSON result gives about itself.
struct JsonOutcome {
    bool ok = true;
    bool verified = false;
    bool warning = false;
};

// The verdict of a result text that is one JSON object with `ok` or `schema`;
// nothing for any other text, which then is judged by its words.
std::optional<JsonOutcome> read_json_outcome(std::string_view text);

// Shell complaints (syntax errors, missing commands or files, a command that
// failed silently), in any letter case.
bool looks_like_shell_error(std::string_view text);

// The analysis object, keys in ascending order: `failure_class` (text),
// `ok`, `opened_url` (text or null), `repair_hint` (text, empty for class
// "none"), `rollback` (text or null), `rollback_manifest` (text or null),
// `verified`, `warning`.
// The class does not decide `ok`: a missing-path or test-timeout message
// without a failure word is ok with class "path_missing" or "test_timeout";
// readers that need a failure look at ok, warning and the class together.
// Deterministic, so an analysis rebuilt from stored messages equals the one
// made when the call ran.
Json analyze_tool_result(std::string_view text);

} // namespace kelo
