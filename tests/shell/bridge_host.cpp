// The window program with a test page and a few test commands in front of
// the real page commands: "echo" answers its `value`, "burst" sends `count`
// events from another thread and then settles, "report" prints its
// arguments as one JSON line on stdout. The window is shown from the start.
#include <cstdio>
#include <thread>

#include "agent/session_cmd.h"
#include "shell/window_app.h"
#include "tool_impls/builtin_tools.h"

namespace kelo::embedded {
std::string_view bridge_page_html();
} // namespace kelo::embedded

int main() {
    using namespace kelo;
    install_builtin_tools();
    static SessionStore sessions;
    static Conv conv(sessions);
    static WorkerOwner workers;
    static const PageAsset assets[] = {shell::index_page(embedded::bridge_page_html())};
    shell::run_window_app({
        .assets = assets,
        .handle_command = [page_commands = shell::page_command_handler(conv, workers)](
                              const SharedAppHandle& app, std::string_view command, const Json& args,
                              PageSettle settle) {
            if (command == "echo") {
                settle(args.value("value", Json()));
                return true;
            }
            if (command == "burst") {
                const int count = args.value("count", 0);
                std::thread([app, count, settle = std::move(settle)] {
                    for (int index = 0; index < count; ++index) (void)app->emit("burst", Json{{"index", index}});
                    settle(Json(count));
                }).detach();
                return true;
            }
            if (command == "report") {
                const std::string line = to_compact(args) + "\n";
                std::fputs(line.c_str(), stdout);
                std::fflush(stdout);
                settle(Json(nullptr));
                return true;
            }
            return page_commands(app, command, args, std::move(settle));
        },
        // Shown at once, so that resizes reach the page.
        .setup =
            [](const SharedAppHandle& app, const ShortcutRegistrar&) {
                (void)app->main_window()->show();
                return Result<void>::success();
            },
    });
}
