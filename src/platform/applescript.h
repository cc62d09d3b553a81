// AppleScript, the macOS way of asking applications (the browsers) what they
// show. Which backend is built is decided when building: on macOS
// applescript_macos.cpp runs osascript; elsewhere applescript_linux.cpp
// answers the empty text at once and starts nothing, which every caller
// reads as "no" or "not verified".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelo {

// Runs one AppleScript and returns its standard output, lossily decoded and
// trimmed; "" when it cannot run or gives no answer in time.
std::string run_osascript(std::string_view script);

// How the browser and media tools ask AppleScript: run_osascript in the
// program, a scripted stand-in in tests.
using AppleScriptRunner = std::function<std::string(std::string_view script)>;

} // namespace kelo
