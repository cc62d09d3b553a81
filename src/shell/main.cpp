// The window program: `kelo` hands itself over to it on the window road, so
// the window libraries load only here.
#include "agent/session_cmd.h"
#include "app/app_setup.h"
#include "app/record_notice.h"
#include "common/record_failures.h"
#include "platform/confinement_status.h"
#include "platform/paths.h"
#include "platform/standard_descriptors.h"
#include "platform/worker_owner.h"
#include "shell/embedded_files.h"
#include "shell/window_app.h"
#include "tool_impls/builtin_tools.h"

int main() {
    using namespace kelo;
    // Before anything opens a file: none may take a standard descriptor's
    // number (`kelo` did this already when it handed the window road over).
    (void)open_closed_standard_descriptors();
    // Turns reach the built-in tools through the dispatch table.
    install_builtin_tools();
    // The session store and the one conversation of the window application,
    // alive to the end: a turn left running at the close may still record.
    static SessionStore sessions({.lock_wait = session_lock_wait(env_value(k_session_lock_wait_variable))});
    static Conv conv(sessions);
    // Counts the page's tasks and every thread they or the start-up leave
    // running. The window ends inside its event loop without waiting for
    // them, like a window application that is closed.
    static WorkerOwner workers;
    // Records that cannot be written are told in the conversation, once per
    // kind of file. The handle is set on the main thread in setup, before
    // any turn or the memory run can start.
    static SharedAppHandle window;
    static RecordFailures records([](const RecordFailure& failure) {
        if (window) emit_record_notice(*window, failure);
    });
    install_record_failures(&records);
    static const ConfinementNotice confinement_notice = [](const ConfinementStatus& status) {
        if (window) emit_confinement_notice(*window, status);
    };
    install_confinement_notice(&confinement_notice);
    static const PageAsset assets[] = {shell::index_page(embedded::index_html())};
    shell::run_window_app({
        .assets = assets,
        .handle_command = shell::page_command_handler(conv, workers),
        .setup = [](const SharedAppHandle& app, const ShortcutRegistrar& register_shortcut) {
            window = app;
            return app_setup(app, default_setup_steps(register_shortcut, &workers, conv.session()));
        },
    });
}
