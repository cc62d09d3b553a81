/*
 * Runs the desktop program from start to exit on the main thread. `run_window_app` builds the
 * context, starts GTK, creates the bridge and the window, runs the setup step and then stays in
 * the event loop until it is told to quit. Other threads reach the page and the window through the
 * shared ShellAppHandle. The process leaves through _exit, so the static objects those threads may
 * still use are not destroyed under them.
 */
#include "shell/window_app.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/shell_texts.h"
#include "platform/paths.h"
#include "shell/embedded_files.h"
#include "shell/global_shortcut.h"
#include "shell/gtk_web_window.h"
#include "shell/main_thread.h"
#include "shell/page_bridge.h"
#include "tools/mcp.h"

namespace kelo::shell {

namespace {

// 8 shifted left by 20 bits is 8,388,608 bytes, the 8 MiB named in the error text of
// `build_context_on_thread`.
constexpr size_t context_stack_bytes = 8u << 20;

// Starts empty and is filled by `attach` once the bridge and the window exist; until then `emit`
// returns false and `main_window` returns null. The bridge pointer is atomic, so `m_mutex` guards
// only `m_window`.
class ShellAppHandle : public AppHandle {
public:
    // True means the event was handed to the bridge, not that the page received it:
    // `dispatch_event` may still drop it.
    bool emit(std::string_view event, const Json& payload) override {
        PageBridge* bridge = m_bridge.load();
        if (!bridge) return false;
        bridge->emit(event, payload);
        return true;
    }

    std::optional<std::string> resource_dir() const override {
        const std::optional<std::string> folder = executable_dir();
        if (!folder) return std::nullopt;
        return *folder + "/resources";
    }

    // Returns a share in the ownership, so a caller that fetched the window before `window_closed`
    // still holds a live object afterwards.
    std::shared_ptr<MainWindow> main_window() const override {
        std::lock_guard lock(m_mutex);
        return m_window;
    }

    void attach(PageBridge* bridge, std::shared_ptr<MainWindow> window) {
        m_bridge.store(bridge);
        std::lock_guard lock(m_mutex);
        m_window = std::move(window);
    }
    // The window is gone: lookups find none from now on.
    void window_closed() {
        std::lock_guard lock(m_mutex);
        m_window.reset();
    }

private:
    std::atomic<PageBridge*> m_bridge{nullptr};
    mutable std::mutex m_mutex;
    std::shared_ptr<MainWindow> m_window;
};

// _exit does not flush the stdio buffers, so output still waiting in them would be lost without
// these calls.
[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

[[noreturn]] void fail_startup(const std::string& reason) {
    const std::string line = std::string(shell_texts::startup_failed) + ": " + reason + "\n";
    std::fputs(line.c_str(), stderr);
    finish(1);
}

struct ContextJob {
    PageAssets assets;
    AppContext context;
};

void* build_context(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    job->context = build_app_context(job->assets);
    return nullptr;
}

// The context is built on a thread with a large stack; the main thread waits for it.
AppContext build_context_on_thread(PageAssets assets) {
    // The job lives in this stack frame and the new thread writes into it through a raw pointer.
    // That holds because pthread_join waits for the thread before the frame ends, and it also
    // makes the finished context visible here.
    ContextJob job{.assets = assets, .context = {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        finish(101);
    }
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

// An unset DISPLAY and an empty one give the same message; otherwise the value that failed is
// quoted.
std::string display_problem() {
    const std::optional<std::string> display = env_value("DISPLAY");
    if (!display || display->empty()) return "no X11 display: DISPLAY is not set";
    return "cannot open the X11 display DISPLAY=" + *display;
}

} // namespace

void run_window_app(WindowAppOptions options) {
    // Comes first so that `run_on_main`, if called during setup, runs its work directly. A thread
    // not recognised as the main one would wait for an event loop that has not started yet.
    bind_main_thread();
    // The global shortcut needs an X server: Wayland has no global grab.
    gdk_set_allowed_backends("x11");
    // Static: the page's asset table and the window outlive every thread.
    static const AppContext context = build_context_on_thread(options.assets);
    // The checking variant reports failure instead of ending the process, which leaves room to
    // shut down the MCP servers; `finish` does no such cleanup.
    if (!gtk_init_check(nullptr, nullptr)) {
        shutdown_mcp_servers();
        fail_startup(display_problem());
    }

    auto app = std::make_shared<ShellAppHandle>();
    const SharedAppHandle shared = app;
    static std::unique_ptr<PageBridge> bridge = PageBridge::create(
        context, embedded::bridge_js(),
        [shared, handle = std::move(options.handle_command)](std::string_view command, const Json& args,
                                                             PageSettle settle) {
            return handle(shared, command, args, std::move(settle));
        });
    // The handle lets go of the window before the loop is told to quit, so lookups made during the
    // close already find none.
    std::shared_ptr<GtkWebWindow> window = GtkWebWindow::create(context.window, bridge->view(), [app] {
        app->window_closed();
        gtk_main_quit();
    });
    bridge->attach_window(window);
    app->attach(bridge.get(), window);

    // The shortcut lives as long as the program; the window takes the keys
    // typed after each summon from it.
    static std::unique_ptr<GlobalShortcut> shortcut;
    // A failed grab returns before `shortcut` is touched, so an earlier shortcut stays in force.
    // On success the static owner takes the new one, and the window gets only a raw pointer to it.
    const ShortcutRegistrar register_shortcut = [window](std::string_view keys,
                                                         std::function<void(KeyState)> handler) -> Result<void> {
        Result<std::unique_ptr<GlobalShortcut>> grabbed = GlobalShortcut::grab(keys, std::move(handler));
        if (!grabbed) return grabbed.error();
        shortcut = std::move(*grabbed);
        window->set_summon_keys(shortcut.get());
        return Result<void>::success();
    };
    // Setup finishes before the page starts loading, so no page command can arrive ahead of it. An
    // error ends the process with status 1.
    if (Result<void> setup = options.setup(shared, register_shortcut); !setup) fail_startup(setup.error().text);
    bridge->load();
    gtk_main();
    // The loop is over: a thread waiting for the main thread now, or later,
    // is answered with an error instead of holding up the close.
    close_main_queue();
    finish(0);
}

// The text behind `html` must stay alive as long as the page can be requested, since
// `PageBridge::serve` streams the bytes in place.
PageAsset index_page(std::string_view html) {
    return {.path = "/index.html", .mime_type = "text/html; charset=utf-8", .bytes = html};
}

// Builds a new PageContext for each call around the two captured references. The returned bool
// travels back to `PageBridge::on_message`, where false becomes the command-not-found answer.
AppCommandHandler page_command_handler(Conv& conv, WorkerOwner& workers) {
    return [&conv, &workers](const SharedAppHandle& app, std::string_view command, const Json& args,
                             PageSettle settle) {
        return invoke_handler(PageContext{.app = app, .conv = &conv, .workers = &workers}, command, args,
                              std::move(settle));
    };
}

} // namespace kelo::shell
