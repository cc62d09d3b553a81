/*
 * Judges a text by its lowered head alone, then, for a page, takes the title from the original
 * text and sets it into the notice that replaces the source.
 */
#include "common/html_filter.h"

#include "common/html_filter_texts.h"
#include "common/text.h"

namespace kelo {

namespace {

constexpr size_t k_head_chars = 1200;
constexpr size_t k_title_chars = 80;

// `needle` must not be empty, or the search would never move on.
size_t count_occurrences(std::string_view haystack, std::string_view needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

} // namespace

std::string looks_like_html(std::string_view text) {
    const std::string head = to_lower(take_chars(trim_start(text), k_head_chars));
    const bool page = head.starts_with("<!doctype") || contains(head, "<html") ||
                      (contains(head, "<head") && contains(head, "<body")) || count_occurrences(head, "<script") >= 3;
    if (!page) return std::string(text);

    std::string title;
    // Searched in `text`, not in the lowered head, so the title keeps its case and may lie past
    // the head.
    if (const size_t open = ascii_ifind(text, "<title>"); open != std::string_view::npos) {
        const size_t from = open + 7;
        if (const size_t close = ascii_ifind(text, "</title>", from); close != std::string_view::npos)
            title = std::string(take_chars(trim(text.substr(from, close - from)), k_title_chars));
    }
    // Also reached when the title is unclosed or blank after trimming.
    if (title.empty()) title = html_filter_texts::unknown_page;
    return fill_slots(html_filter_texts::page_notice, {title});
}

} // namespace kelo
