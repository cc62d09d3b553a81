// The AppleScript texts of the browser checks and the browsers they ask, in
// the order they are asked. "{}" marks a slot (fill_slots).
#pragma once

#include <array>
#include <string_view>

namespace kelo::browser_tabs_texts {

// The browsers asked, in order.
extern const std::array<std::string_view, 5> browsers;
// The escaped application name.
extern const std::string_view process_running_script;
// The only output that means the process runs.
extern const std::string_view running_answer;
// The browser's name (every browser but Safari).
extern const std::string_view front_tab_script;
extern const std::string_view safari_front_tab_script;
// The one browser with its own script form.
extern const std::string_view safari;

} // namespace kelo::browser_tabs_texts
