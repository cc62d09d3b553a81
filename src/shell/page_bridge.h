// The road between the page and the program inside the web view: the page
// is served from memory under kelo://app/, a script injected at document
// start gives it the frozen global `window.__KELO_HOST__`, its calls come in
// through a script message handler that replies later, and events go out as
// calls of a function the script defines, with the event name and its JSON
// text as plain string arguments (no script is ever built from data). The
// script also tells the window when the page's first frames are drawn. Only
// the embedded page is shown and answered: every other navigation and every
// new window is refused.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/page_commands.h"
#include "common/json.h"

namespace kelo::shell {

class GtkWebWindow;

// Handles one page call; false for a name it does not know.
using CommandHandler = std::function<bool(std::string_view command, const Json& args, PageSettle settle)>;

// The address the window's content is loaded from: kelo://app/index.html.
std::string page_url(const WindowConfig& window);
// Whether an address belongs to the embedded page.
bool is_page_url(std::string_view url);

class PageBridge {
public:
    // Main thread, once: the web view with the scheme, the bridge script and
    // the message handler installed. `context` must outlive the bridge.
    static std::unique_ptr<PageBridge> create(const AppContext& context, std::string_view bridge_script,
                                              CommandHandler handler);
    ~PageBridge();

    WebKitWebView* view() const { return m_view; }
    // Main thread: where drag requests from the page go.
    void attach_window(std::shared_ptr<GtkWebWindow> window);
    // Main thread: starts loading the page.
    void load();
    // Any thread: queues the event for the page behind everything already queued.
    void emit(std::string_view event, const Json& payload);

private:
    PageBridge() = default;
    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    void dispatch_event(const std::string& event, const std::string& payload_text);

    const AppContext* m_context = nullptr;
    WebKitWebView* m_view = nullptr;
    CommandHandler m_handler;
    std::shared_ptr<GtkWebWindow> m_window;
};

} // namespace kelo::shell
