// The window application's setup step, run once on the main thread after
// the window "main" exists and before the page can send a command.
#pragma once

#include <functional>
#include <string_view>

#include "platform/app_handle.h"
#include "app/window_commands.h"
#include "common/record_failures.h"
#include "common/result.h"
#include "platform/worker_owner.h"
#include "runtime/current_session.h"

namespace kelo {

inline constexpr std::string_view k_toggle_shortcut = "Alt+Space";

// Registers a global shortcut whose handler gets the key state; the
// registration's error (another program holds the keys, say).
using ShortcutRegistrar = std::function<Result<void>(std::string_view shortcut, std::function<void(KeyState)> handler)>;

// The steps in the order they run; each but the registration has the real
// operation as default.
struct SetupSteps {
    std::function<void()> reap_stale_mcp_servers;
    std::function<void()> start_memory_auto_thread;
    ShortcutRegistrar register_shortcut;
    // Clears the engine's port, then starts the engine when a usable
    // provider and an engine folder exist.
    std::function<void(const AppHandle&)> start_engine;
};
// The memory run is counted by `workers` and files its session under the
// window conversation's `session`, which outlives it.
SetupSteps default_setup_steps(ShortcutRegistrar register_shortcut, WorkerOwner* workers, CurrentSession& session);

// Stale MCP servers, the memory run, Alt+Space with toggle_main_window,
// then the engine. A failed registration is returned at once: the engine's port
// stays as it is and no engine starts.
Result<void> app_setup(const SharedAppHandle& app, const SetupSteps& steps);

} // namespace kelo
