// The browser side of the media tool, driven through AppleScript: putting a
// video in the tab that shows the previous one, and pausing, resuming or
// stopping what plays. Where AppleScript answers nothing (Linux) no browser
// counts as running: pages open through the desktop and control finds no
// browser.
#pragma once

#include <string>
#include <string_view>

#include "platform/applescript.h"
#include "platform/desktop.h"

namespace kelo {

// Opens the video's page: in the first tab of a running browser whose URL
// holds the previous id when there is one (and it is another video), else
// through the desktop under `open` (whose failure is ignored).
void open_in_browser(std::string_view previous_id, std::string_view id, std::string_view platform,
                     const OpenOptions& open = {}, const AppleScriptRunner& run_script = run_osascript);

// Runs the action ("stop", "pause" or "resume") in the tab that shows the
// last id (the front tab when the id is empty) of the first running browser
// that answers; returns the reply for the user.
std::string media_control(std::string_view action, std::string_view last_id,
                          const AppleScriptRunner& run_script = run_osascript);

} // namespace kelo
