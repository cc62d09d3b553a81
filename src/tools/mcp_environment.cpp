#include "tools/mcp_environment.h"

#include <array>
#include <string_view>

namespace kelo {

namespace {

constexpr std::array<std::string_view, 18> k_passed_names = {
    "HOME",       "LOGNAME",     "PATH",     "SHELL",      "TERM",        "USER",     "LANG",
    "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
    // The desktop session: a server that opens a window (a browser not run
    // headless) or speaks to the session bus needs them.
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
};
constexpr std::string_view k_locale_prefix = "LC_";
constexpr std::string_view k_shell_function = "()";

bool is_passed(std::string_view name) {
    if (name.starts_with(k_locale_prefix) && name.size() > k_locale_prefix.size()) return true;
    for (std::string_view passed : k_passed_names)
        if (name == passed) return true;
    return false;
}

} // namespace

std::vector<EnvironmentChange> mcp_server_environment(std::span<const std::string> ours,
                                                      const McpServerConfig& config) {
    std::vector<EnvironmentChange> environment;
    for (const std::string& entry : ours) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view name(entry.data(), equals);
        const std::string_view value = std::string_view(entry).substr(equals + 1);
        if (!is_passed(name) || value.starts_with(k_shell_function)) continue;
        environment.push_back({std::string(name), std::string(value)});
    }
    for (const auto& [name, value] : config.env) environment.push_back({name, value});
    return environment;
}

} // namespace kelo
