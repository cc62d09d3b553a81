// Small text helpers shared by the code tools: which files count as code
// text, counting and replacing an exact piece, the per-file list of a batch
// preview and the list lines of a plan.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kelo {

// The argument's text trimmed of Unicode white space; "" when it is missing
// or not a text.
std::string trimmed_arg(const Json& args, std::string_view key);

// True when the last path component has one of the extensions rs, js, ts,
// md, mjs, tsx, jsx, css, toml, json, html, compared case-sensitively. A name
// without a dot, or whose only dot leads it (".env"), has no extension.
// Pure: the disk is not touched.
bool is_code_text_file(std::string_view path);

// Occurrences of a non-empty `piece`, each search resuming after the end of
// the previous match: "aa" occurs once in "aaa".
size_t count_occurrences(std::string_view text, std::string_view piece);

// `text` with its first `piece` replaced (unchanged when there is none).
std::string replace_first(std::string_view text, std::string_view piece, std::string_view replacement);

// One replacement of a batch after its precheck: the old text occurs exactly
// once in the file.
struct PrecheckedReplacement {
    std::string path;
    std::string old_text;
    std::string new_text;
};

// One object per replacement, in order: `matches` 1, `new` and `old` clipped
// to 300 characters, `path` whole.
Json preview_file_entries(std::span<const PrecheckedReplacement> replacements);

// Each text as "- {text}", in order.
std::vector<std::string> bullet_lines(std::span<const std::string> texts);

} // namespace kelo
