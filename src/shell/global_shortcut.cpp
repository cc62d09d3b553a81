#include "shell/global_shortcut.h"

#include <keybinder.h>

#include <list>

#include "common/text.h"

namespace kelo::shell {

namespace {

void call_handler(const char*, void* raw) { (*static_cast<std::function<void(KeyState)>*>(raw))(KeyState::Pressed); }

void silent_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

std::string accelerator_text(std::string_view shortcut) {
    std::vector<std::string> parts = split(shortcut, '+');
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) out += "<" + parts[i] + ">";
    if (!parts.empty()) out += ascii_lower(parts.back());
    return out;
}

Result<void> register_global_shortcut(std::string_view shortcut, std::function<void(KeyState)> handler) {
    static const bool initialised = (keybinder_init(), true);
    (void)initialised;
    const std::string accelerator = accelerator_text(shortcut);
    // Handlers live as long as the program: keybinder keeps a bare pointer.
    static std::list<std::function<void(KeyState)>> handlers;
    std::function<void(KeyState)>& kept = handlers.emplace_back(std::move(handler));
    // keybinder prints "Binding '...' failed!" itself; the caller reports it.
    const GLogFunc previous = g_log_set_default_handler(silent_log, nullptr);
    const gboolean bound = keybinder_bind(accelerator.c_str(), call_handler, &kept);
    g_log_set_default_handler(previous, nullptr);
    if (bound) return Result<void>::success();
    return make_error(std::string(shortcut) +
                      ": the global shortcut could not be registered (another program may hold it)");
}

} // namespace kelo::shell
