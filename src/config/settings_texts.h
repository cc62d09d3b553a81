// The fixed texts of the settings and update code; the page and
// the model see them unchanged.
#pragma once

#include <string_view>

namespace kelo::settings_texts {

// save_agent without a home folder.
extern const std::string_view no_home;
// effective_label of the settings status.
extern const std::string_view external_agent_label;
extern const std::string_view built_in_agent_label;
// open_update_url: an address outside the update site, and a shell that cannot start.
extern const std::string_view update_url_refused;
extern const std::string_view update_open_failed;

} // namespace kelo::settings_texts
