// The fixed texts of the settings and update code; the page and
// the model see them unchanged.
#pragma once

#include <string_view>

namespace kelo::settings_texts {

// save_agent without a home folder.
inline constexpr std::string_view no_home = "找不到用户目录";
// effective_label of the settings status.
inline constexpr std::string_view external_agent_label = "外部 agent";
inline constexpr std::string_view built_in_agent_label = "本机 API 接入";
// open_update_url: an address outside the update site, and a shell that cannot start.
inline constexpr std::string_view update_url_refused = "只允许打开 Kelo 官网更新地址";
inline constexpr std::string_view update_open_failed = "打开下载页失败:";

} // namespace kelo::settings_texts
