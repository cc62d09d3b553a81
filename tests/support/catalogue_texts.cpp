/*
 * Gathers the strings of a JSON tree and scans text for characters outside a permitted set.
 */
#include "support/catalogue_texts.h"

#include "common/text.h"

namespace kelo::testing {
namespace {

void collect(const Json& value, std::vector<std::string>& texts) {
    if (value.is_string()) {
        texts.push_back(value.get<std::string>());
    } else if (value.is_array() || value.is_object()) {
        // A bare number, boolean or null matches neither branch and adds nothing.
        for (const Json& item : value) collect(item, texts);
    }
}

} // namespace

std::vector<std::string> all_texts(const Json& value) {
    std::vector<std::string> texts;
    collect(value, texts);
    return texts;
}

std::optional<char32_t> first_foreign_char(std::string_view text, std::u32string_view allowed) {
    for (char32_t c : decode_utf8(text)) {
        if (c >= 0x20 && c <= 0x7E) continue;
        if (c >= 0x4E00 && c <= 0x9FFF) continue;
        // The full-width comma U+FF0C lies outside both ranges, so it passes only when `allowed`
        // lists it.
        if (allowed.find(c) != std::u32string_view::npos) continue;
        return c;
    }
    return std::nullopt;
}

} // namespace kelo::testing
