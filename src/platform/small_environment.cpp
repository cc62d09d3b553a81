/*
 * Filters "NAME=value" entries down to fixed lists of names plus the locale ones.
 * small_environment splits an entry, is_passed judges its name, and what passes is copied into the
 * changes in the order it came; the rest is dropped silently.
 */
#include "platform/small_environment.h"

#include <algorithm>
#include <string_view>

namespace kelo {

namespace {

constexpr std::string_view k_passed_names[] = {
    "HOME",       "LOGNAME",     "PATH",     "SHELL",      "TERM",        "USER",     "LANG",
    "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
};
// A program that opens a window (a browser not run headless) or speaks to
// the session bus needs them.
constexpr std::string_view k_desktop_names[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
};
constexpr std::string_view k_locale_prefix = "LC_";
constexpr std::string_view k_shell_function = "()";

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_passed(std::string_view name, DesktopSession desktop) {
    // A bare "LC_" names no locale setting and does not pass.
    if (name.starts_with(k_locale_prefix) && name.size() > k_locale_prefix.size()) return true;
    return listed(k_passed_names, name) || (desktop == DesktopSession::Pass && listed(k_desktop_names, name));
}

} // namespace

std::vector<EnvironmentChange> small_environment(std::span<const std::string> ours, DesktopSession desktop) {
    std::vector<EnvironmentChange> environment;
    for (const std::string& entry : ours) {
        // The first '=' ends the name, so "A=b=c" gives the value "b=c"; an entry without one is
        // skipped.
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view name(entry.data(), equals);
        const std::string_view value = std::string_view(entry).substr(equals + 1);
        // The value can rule out an entry whose name is allowed, since a function's text is code
        // to a shell that imports it.
        if (!is_passed(name, desktop) || value.starts_with(k_shell_function)) continue;
        environment.push_back({std::string(name), std::string(value)});
    }
    return environment;
}

} // namespace kelo
