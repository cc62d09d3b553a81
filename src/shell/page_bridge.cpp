/*
 * Serves the program's page to a WebKit view and carries calls and events between the two.
 * `create` wires the URI scheme, the injected script, the message handler and the navigation
 * policy to one bridge object. Several of those callbacks keep its raw address, so it must stay
 * alive while the view can call back. A call from the page goes through `on_message` to the
 * command handler, and its result returns through a `PendingReply`. Replies and events both travel
 * over the main-thread queue, which keeps them in the order they were posted.
 */
#include "shell/page_bridge.h"

#include <atomic>

#include "app/page_commands.h"
#include "shell/gtk_web_window.h"
#include "shell/main_thread.h"

namespace kelo::shell {

namespace {

constexpr char scheme[] = "kelo";
constexpr std::string_view page_origin = "kelo://app/";
constexpr char message_handler[] = "kelo";
// Names shared with the bridge script (ui/bridge.js).
constexpr char dispatch_body[] = "window.__KELO_DISPATCH__(name, payload);";
constexpr char resized_event[] = "kelo://resized";

// One page call waiting for its result. The result may come from any
// thread, at most once; the reply itself is sent on the main thread, behind
// the events queued before it.
class PendingReply {
public:
    // Takes references of its own on the reply and the script context, because the answer may be
    // sent long after the message callback has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // Runs when the last holder lets go. If nobody settled the call, the page gets an error here
    // instead of waiting without end.
    ~PendingReply() {
        if (!m_settled.exchange(true)) send(Json{{"error", "kelo: the command ended without an answer"}, {"ok", false}});
    }

    // The atomic exchange lets one caller through: if two threads settle together, the first to
    // flip the flag sends and the other returns without effect.
    void settle(const Result<Json>& result) {
        if (m_settled.exchange(true)) return;
        send(result ? Json{{"ok", true}, {"value", result.value()}} : Json{{"error", result.error().text}, {"ok", false}});
    }

private:
    // Hands both references to the queued work, which releases them after replying. The lambda
    // copies the raw pointers and not `this`, since the PendingReply may be destroyed before the
    // work runs. Sending twice would release the references twice, which is what `m_settled`
    // prevents.
    void send(const Json& answer) {
        post_to_main([reply = m_reply, context = m_context, text = to_compact(answer)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::atomic<bool> m_settled{false};
};

// The temporary is settled and destroyed within this one statement; its destructor finds the flag
// set and adds nothing. The answer still goes through the queue, behind events posted earlier.
void reply_at_once(WebKitScriptMessageReply* reply, JSCValue* value, const Result<Json>& result) {
    PendingReply(reply, jsc_value_get_context(value)).settle(result);
}

// Collects the outcome of the call made in `dispatch_event` and drops it, value and error alike,
// so an exception thrown by the page's function does not reach whoever emitted the event.
void javascript_finished(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
}

} // namespace

std::string page_url(const WindowConfig& window) { return std::string(page_origin) + window.content; }

bool is_page_url(std::string_view url) { return url.starts_with(page_origin); }

std::unique_ptr<PageBridge> PageBridge::create(const AppContext& context, std::string_view bridge_script,
                                               CommandHandler handler) {
    std::unique_ptr<PageBridge> self(new PageBridge);
    self->m_context = &context;
    self->m_handler = std::move(handler);

    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, scheme, serve, self.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context), scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string source(bridge_script);
    // The list ends with a null pointer. Together with the top-frame setting it keeps the script
    // out of inner frames and out of documents at other addresses.
    const gchar* const allowed[] = {"kelo://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so no message can arrive without a listener. The
    // part after "::" has to equal `message_handler`.
    g_signal_connect(content, "script-message-with-reply-received::kelo", G_CALLBACK(on_message), self.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler, nullptr);

    // Both properties can only be set at construction, which is why the view is built with
    // g_object_new. The view holds its own reference to the content manager, so the local one is
    // released next.
    self->m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(self->m_view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    WebKitSettings* settings = webkit_web_view_get_settings(self->m_view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    return self;
}

PageBridge::~PageBridge() = default;

// The listener captures a bare `this` while the bridge only shares ownership of the window, so it
// must not fire after the bridge is gone.
void PageBridge::attach_window(std::shared_ptr<GtkWebWindow> window) {
    m_window = std::move(window);
    m_window->set_resize_listener([this](PhysicalSize size) {
        emit(resized_event, Json{{"height", size.height}, {"width", size.width}});
    });
}

// Call it after `attach_window`: while `m_window` is null, `on_message` answers "painted" and
// "drag" messages with success but passes nothing on to a window.
void PageBridge::load() { webkit_web_view_load_uri(m_view, page_url(m_context->window).c_str()); }

// Turns the payload into text on the calling thread, so the caller may change or drop it as soon
// as this returns.
void PageBridge::emit(std::string_view event, const Json& payload) {
    post_to_main([this, event = std::string(event), text = to_compact(payload)] { dispatch_event(event, text); });
}

// The address is checked when the event's turn comes, not when it was emitted. If the view has no
// address or shows a foreign one, the event is dropped without a report.
void PageBridge::dispatch_event(const std::string& event, const std::string& payload_text) {
    const gchar* uri = webkit_web_view_get_uri(m_view);
    if (!uri || !is_page_url(uri)) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The dictionary keys become the parameters of `dispatch_body`, so they have to match the
    // names used there.
    g_variant_dict_insert(&arguments, "name", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload_text.c_str());
    webkit_web_view_call_async_javascript_function(m_view, dispatch_body, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, javascript_finished, nullptr);
}

void PageBridge::serve(WebKitURISchemeRequest* request, gpointer raw) {
    auto* self = static_cast<PageBridge*>(raw);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageAsset> asset;
    if (uri && path && is_page_url(uri)) asset = find_asset(*self->m_context, path);
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "kelo: no page at %s", uri ? uri : "?");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are static: the stream reads them in place.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                                static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string mime_type(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime_type.c_str());
    // The response takes over the headers, so they are not released below as the response and the
    // stream are.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Returns TRUE on every path: the message counts as handled, and the reply follows later through
// the reference PendingReply took. "painted" is tested first, then "drag", so a message with
// either flag set runs no command even if it also has "cmd".
gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer raw) {
    auto* self = static_cast<PageBridge*>(raw);
    // The script lives in every top document the view shows: answer only ours.
    const gchar* uri = webkit_web_view_get_uri(self->m_view);
    if (!uri || !is_page_url(uri)) {
        reply_at_once(reply, value, make_error("kelo: this page may not call the program"));
        return TRUE;
    }
    // A value that is not a string leaves this error in place and so gets the same answer as text
    // that fails to parse or is not an object.
    Result<Json> message = make_error("kelo: a bridge message is JSON text");
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = parse_json(text);
        g_free(text);
    }
    if (!message || !message->is_object()) {
        reply_at_once(reply, value, make_error("kelo: a bridge message is a JSON object"));
        return TRUE;
    }
    if (is_true(*message, "painted")) {
        if (self->m_window) self->m_window->page_painted();
        reply_at_once(reply, value, Json(nullptr));
        return TRUE;
    }
    if (is_true(*message, "drag")) {
        if (self->m_window) self->m_window->start_move_drag();
        reply_at_once(reply, value, Json(nullptr));
        return TRUE;
    }
    const std::string command = text_or(*message, "cmd");
    const Json* args = find_member(*message, "args");
    // Shared, because std::function needs a copyable callable and the handler may pass `settle` on
    // to other threads. When the last copy goes without settling, the destructor answers.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // `command` and the arguments live only until this callback returns, so a handler that goes on
    // working afterwards must copy them. Missing "args" become an empty object.
    const bool known = self->m_handler(command, args ? *args : Json::object(),
                                       [pending](Result<Json> result) { pending->settle(result); });
    // If the handler settled the call and still returned false, the earlier answer stands.
    if (!known) pending->settle(make_error(command_not_found_text(command)));
    return TRUE;
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default handling. A new
// window is refused whatever its address, even one of the page's own, and a navigation without an
// address counts as foreign.
gboolean PageBridge::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (target && is_page_url(target)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace kelo::shell
