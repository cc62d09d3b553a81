/*
 * Wires the startup operations into a struct of callables and runs them in a fixed order, the
 * engine last because it starts only after a successful shortcut registration.
 */
#include "app/app_setup.h"

#include "agent/memory_auto.h"
#include "runtime/engine_process.h"
#include "tools/mcp.h"

namespace kelo {

// The steps hold `workers` and `session` without owning them, so both must still exist when the
// steps run.
SetupSteps default_setup_steps(ShortcutRegistrar register_shortcut, WorkerOwner* workers, CurrentSession& session) {
    return {
        .reap_stale_mcp_servers = [] { reap_stale_mcp_servers(); },
        .start_memory_auto_thread = [workers, &session] { start_memory_auto_thread(workers, session); },
        .register_shortcut = std::move(register_shortcut),
        .start_engine = [](const AppHandle& app) { start_engine_at_startup(app); },
    };
}

Result<void> app_setup(const SharedAppHandle& app, const SetupSteps& steps) {
    steps.reap_stale_mcp_servers();
    steps.start_memory_auto_thread();
    // The handler is kept beyond this call, so it captures its own copy of the shared handle.
    Result<void> registered =
        steps.register_shortcut(k_toggle_shortcut, [app](KeyState state) { toggle_main_window(*app, state); });
    if (!registered) return registered;
    steps.start_engine(*app);
    return Result<void>::success();
}

} // namespace kelo
