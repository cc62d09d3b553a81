// What the running browsers show, asked through AppleScript. Where
// AppleScript answers nothing (Linux) no browser counts as running and
// nothing can be read; callers then say the browser state was not read.
#pragma once

#include <string>
#include <string_view>

#include "platform/applescript.h"

namespace kelo {

enum class TabCheck {
    // A running browser's front tab shows a URL containing the text.
    Matched,
    // A running browser answered with a URL that does not contain it.
    NotMatched,
    // No running browser gave an answer.
    Unreadable,
};

// The text as an AppleScript string's inside: backslashes doubled first,
// then each double quote preceded by a backslash.
std::string applescript_escape(std::string_view text);

// True only when System Events answers exactly "true" to whether a process
// of that name exists.
bool app_is_running(std::string_view name, const AppleScriptRunner& run_script = run_osascript);

// Asks the running browsers in their fixed order for the front tab's URL;
// the first that answers decides (plain, case-sensitive containment).
TabCheck check_front_tab_url(std::string_view text, const AppleScriptRunner& run_script = run_osascript);

} // namespace kelo
