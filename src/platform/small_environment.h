// The short environment Kelo hands to programs that must not see its own:
// MCP servers (a third party) and the commands that run confined. Not our
// whole environment: that holds the provider keys and whatever the user's
// shell carries (other keys, passwords in variables, settings such as
// POSIXLY_CORRECT that change how programs read their words). What passes
// is the list the MCP SDKs' own stdio clients pass, the locale and the
// proxy settings, and, where asked for, the desktop session's.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/process_spawn.h"

namespace kelo {

enum class DesktopSession {
    Pass,   // DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS
    Leave,
};

// From `ours` ("NAME=value" entries): HOME, LOGNAME, PATH, SHELL, TERM,
// USER, LANG, every LC_*, http_proxy, https_proxy, no_proxy in either case,
// and with DesktopSession::Pass the desktop session's, each in the order of
// `ours`, leaving out values that begin with "()" (exported shell
// functions). Meant for EnvironmentBase::Empty.
std::vector<EnvironmentChange> small_environment(std::span<const std::string> ours, DesktopSession desktop);

} // namespace kelo
