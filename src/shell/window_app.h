// The window application: GTK on X11, the window "main" with the page, the
// setup step, then the event loop on the calling (main) thread until the
// window is closed. It never returns: after the loop the process ends at
// once, so no static destructor runs while detached threads still work.
#pragma once

#include <functional>
#include <string_view>

#include "agent/session_cmd.h"
#include "app/app_context.h"
#include "platform/app_handle.h"
#include "app/app_setup.h"
#include "app/page_commands.h"
#include "common/json.h"
#include "common/result.h"

namespace kelo::shell {

// Answers one page call with the application handle; false for a name it
// does not know.
using AppCommandHandler =
    std::function<bool(const SharedAppHandle& app, std::string_view command, const Json& args, PageSettle settle)>;

struct WindowAppOptions {
    // The page's files; tests serve a page of their own.
    PageAssets assets;
    AppCommandHandler handle_command;
    // Runs once the window exists, before the page loads; an error ends the program.
    std::function<Result<void>(const SharedAppHandle& app, const ShortcutRegistrar& register_shortcut)> setup;
};

[[noreturn]] void run_window_app(WindowAppOptions options);

// The asset table's one entry: the page "/index.html" as UTF-8 HTML.
PageAsset index_page(std::string_view html);
// The page commands over the one conversation `conv`, their tasks and the
// threads those leave running counted by `workers`; both must live to the end.
AppCommandHandler page_command_handler(Conv& conv, WorkerOwner& workers);

} // namespace kelo::shell
