/*
 * Defines the Chinese messages in one place, so that code refers to them by name instead of
 * repeating literals.
 */
#include "config/settings_texts.h"

namespace kelo::settings_texts {

const std::string_view no_home = "找不到用户目录";
const std::string_view external_agent_label = "外部 agent";
const std::string_view built_in_agent_label = "本机 API 接入";
const std::string_view update_url_refused = "只允许打开 Kelo 官网更新地址";
const std::string_view update_open_failed = "打开下载页失败:";

} // namespace kelo::settings_texts
