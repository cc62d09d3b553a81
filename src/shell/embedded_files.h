// Files built into the window program (generated from ui/ at build time).
#pragma once

#include <string_view>

namespace kelo::embedded {

// ui/index.html: the page.
std::string_view index_html();
// ui/bridge.js: the script that gives the page its bridge object.
std::string_view bridge_js();

} // namespace kelo::embedded
