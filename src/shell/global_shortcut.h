// The global shortcut on X11 through keybinder: the press of a key
// combination anywhere on the desktop calls the handler on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/window_commands.h"
#include "common/result.h"

namespace kelo::shell {

// "Alt+Space" -> "<Alt>space": modifiers in angle brackets, the key in the
// form X names it.
std::string accelerator_text(std::string_view shortcut);

// Main thread, after GTK is up. Fails, with keybinder's own warning kept
// off stderr, when another program holds the keys. keybinder reports only
// presses.
Result<void> register_global_shortcut(std::string_view shortcut, std::function<void(KeyState)> handler);

} // namespace kelo::shell
