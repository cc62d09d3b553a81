// The notice that stands in for a web page's source, byte for byte.
#pragma once

#include <string_view>

namespace kelo::html_filter_texts {

// "{}" is the page's title.
extern const std::string_view page_notice;
// The title when the page names none.
extern const std::string_view unknown_page;

} // namespace kelo::html_filter_texts
