/*
 * Gives the scripts and browser names used by the front-tab check; the array's order settles which
 * browser answers when several run.
 */
#include "tool_impls/browser_tabs_texts.h"

namespace kelo::browser_tabs_texts {

const std::array<std::string_view, 5> browsers = {"Google Chrome", "Microsoft Edge", "Arc", "Brave Browser", "Safari"};
const std::string_view process_running_script = "tell application \"System Events\" to (exists process \"{}\")";
const std::string_view running_answer = "true";
// Chromium browsers call it the "active tab", Safari the "current tab", hence two scripts.
const std::string_view front_tab_script = "tell application \"{}\" to if (count of windows) > 0 then return URL of active tab of front window";
const std::string_view safari_front_tab_script = "tell application \"Safari\" to if (count of windows) > 0 then return URL of current tab of front window";
// Must equal the entry in `browsers`, since the two are compared to choose the script.
const std::string_view safari = "Safari";

} // namespace kelo::browser_tabs_texts
