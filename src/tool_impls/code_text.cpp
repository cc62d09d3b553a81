/*
 * Small text helpers shared by the code tools: reading arguments, telling code files by extension,
 * and finding, replacing and previewing exact pieces of text. Counting and replacing belong
 * together: a caller first counts to prove a single match, then replaces the first one. Neither
 * changes its input.
 */
#include "tool_impls/code_text.h"

#include <array>

#include "common/text.h"

namespace kelo {

namespace {

// Without dots and in lower case, as they are compared exactly with what follows the last dot.
constexpr std::array<std::string_view, 11> k_code_text_extensions = {
    "rs", "js", "ts", "md", "mjs", "tsx", "jsx", "css", "toml", "json", "html",
};
constexpr size_t k_preview_limit = 300;

} // namespace

std::string trimmed_arg(const Json& args, std::string_view key) { return std::string(trim(text_or(args, key))); }

bool is_code_text_file(std::string_view path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // A dot at the start marks a hidden file, not an extension: ".json" is refused, "a.json"
    // accepted.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    for (std::string_view known : k_code_text_extensions) {
        if (extension == known) return true;
    }
    return false;
}

size_t count_occurrences(std::string_view text, std::string_view piece) {
    // An empty piece matches at each position and would never move the search forward.
    if (piece.empty()) return 0;
    size_t count = 0;
    // Goes on after the end of each match, so "aa" in "aaaa" counts 2, not 3.
    for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

std::string replace_first(std::string_view text, std::string_view piece, std::string_view replacement) {
    // An empty or absent piece returns the text unchanged.
    const size_t at = piece.empty() ? std::string_view::npos : text.find(piece);
    if (at == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() - piece.size() + replacement.size());
    out.append(text.substr(0, at));
    out.append(replacement);
    out.append(text.substr(at + piece.size()));
    return out;
}

Json preview_file_entries(std::span<const PrecheckedReplacement> replacements) {
    Json entries = Json::array();
    for (const PrecheckedReplacement& replacement : replacements) {
        // The 1 is fixed, not counted: callers pass replacements already proven to match once.
        entries.push_back({{"matches", 1},
                           {"new", clip_text(replacement.new_text, k_preview_limit)},
                           {"old", clip_text(replacement.old_text, k_preview_limit)},
                           {"path", replacement.path}});
    }
    return entries;
}

std::vector<std::string> bullet_lines(std::span<const std::string> texts) {
    std::vector<std::string> lines;
    lines.reserve(texts.size());
    for (const std::string& text : texts) lines.push_back("- " + text);
    return lines;
}

} // namespace kelo
