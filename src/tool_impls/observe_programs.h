// The web observation programs and the discovery lookup, built in from
// src/tool_impls/observe/.
#pragma once

#include <string_view>

namespace kelo::embedded {

std::string_view observe_web_py();
std::string_view observe_xiaohongshu_py();
std::string_view observe_bilibili_py();
std::string_view observe_github_py();
std::string_view observe_discover_py();

} // namespace kelo::embedded
