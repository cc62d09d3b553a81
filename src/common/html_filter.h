// Keeps a web page's source out of answers: the model cannot use it, and it
// would flood the conversation.
#pragma once

#include <string>
#include <string_view>

namespace kelo {

// A text whose first 1200 characters (after leading white space) look like
// a page (a doctype, an <html>, both <head> and <body>, or three <script>)
// becomes the fixed notice naming the page's <title>; any other text comes
// back unchanged.
std::string looks_like_html(std::string_view text);

} // namespace kelo
