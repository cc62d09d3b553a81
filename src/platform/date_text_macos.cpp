/*
 * Fetches the macOS date text by running AppleScript on each call.
 */
#include "platform/date_text.h"

#include "platform/applescript.h"

namespace kelo {

std::string date_text() { return run_osascript("get (current date) as string"); }

} // namespace kelo
