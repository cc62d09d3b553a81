// The window "main" on GTK 3: a top-level window holding one WebKit web
// view, built from the window configuration and not shown to the user. Its
// MainWindow operations run on the main thread whichever thread calls them.
// Shell-internal: the bridge and the application share the native handles.
//
// WebKit draws a page only into a mapped window, and the first drawing of
// all costs it most. So the window starts mapped outside the screen, where
// no window manager sees it, until the page has drawn its first frames;
// only then is it withdrawn and ready. A summon in the meantime shows the
// window once that drawing is done, so even the first summon shows the page.
// Keys typed after a summon (captured by the shortcut) reach the page once
// the window is shown and has the focus.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_context.h"
#include "platform/web_window.h"
#include "shell/global_shortcut.h"
#include "shell/key_replay.h"

namespace kelo::shell {

struct WindowTimings {
    // The longest the window stays outside the screen waiting for the page's
    // first frames; a summon shows it then, drawn or not.
    std::chrono::milliseconds first_paint_limit = std::chrono::seconds(4);
    // After the page says it has drawn, the window waits this long (or for
    // its next drawing) so the frame reaches the window.
    std::chrono::milliseconds settle = std::chrono::milliseconds(100);
    // The longest the keys typed after a summon wait for the focus, and for
    // the page (a summon while it still loads).
    std::chrono::milliseconds focus_wait = std::chrono::seconds(1);
    std::chrono::milliseconds page_wait = std::chrono::seconds(15);
};

class GtkWebWindow : public MainWindow {
public:
    // Main thread only. `on_destroyed` runs on the main thread when the
    // window goes (closed by the user): the application ends then.
    static std::shared_ptr<GtkWebWindow> create(const WindowConfig& config, WebKitWebView* view,
                                                std::function<void()> on_destroyed, WindowTimings timings = {});
    ~GtkWebWindow() override;

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<bool> is_visible() override;
    Result<double> scale_factor() override;
    Result<PhysicalSize> inner_size() override;
    Result<void> set_size(LogicalSize size) override;
    Result<void> center() override;
    Result<void> start_resize_drag(ResizeEdge edge) override;

    // Main thread: a move drag from the last primary press in the view.
    void start_move_drag();
    // Main thread: called with the new inner size whenever it changes.
    void set_resize_listener(std::function<void(PhysicalSize)> listener);
    // Main thread: where the keys typed after a summon are waiting.
    void set_summon_keys(SummonKeys* keys) { m_summon_keys = keys; }
    // Main thread: the page has drawn its first frames.
    void page_painted();

private:
    GtkWebWindow() = default;
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer self);
    // The size a pending resize asks for, else the window's own.
    void current_logical_size(int& width, int& height) const;
    // Runs `step` once after `delay` (at once: after the events waiting);
    // `timer` holds the source until then, and a new one replaces it.
    void schedule(guint& timer, std::chrono::milliseconds delay, void (GtkWebWindow::*step)());
    void cancel(guint& timer);
    // Tells the shortcut whether the window is up for the user.
    void tell_shortcut(bool shown);
    void start_first_paint();
    // Withdraws the window from outside the screen; shows it for real when
    // a summon came meanwhile.
    void end_first_paint();
    void show_now();
    void hide_now();
    // The centre of the window's own screen, else of the primary one.
    void move_to_centre(bool on_its_monitor);
    // The window is on screen: the keys typed since the summon wait for the
    // focus and the page, and are given to the page once both are there.
    void take_summon_keys();
    void focus_waited();
    void page_waited();
    void replay_when_ready();

    enum class Phase { FirstPaint, Ready };
    Phase m_phase = Phase::Ready;
    WindowTimings m_timings;
    // During the first paint: what the user asked of the window meanwhile.
    bool m_show_asked = false;
    bool m_focus_asked = false;
    guint m_first_paint_timer = 0;
    guint m_settle_timer = 0;
    // A real show is under way: its map hands the captured keys over.
    bool m_showing = false;
    SummonKeys* m_summon_keys = nullptr;
    KeyReplay m_keys;
    // The page has drawn (its script has run); the window had the focus
    // since the keys were taken.
    bool m_page_ready = false;
    bool m_focused = false;
    guint m_focus_timer = 0;
    guint m_page_timer = 0;
    guint m_replay_timer = 0;

    // Set on the main thread; null once the window is destroyed.
    GtkWindow* m_window = nullptr;
    LogicalSize m_minimum{};
    std::optional<std::pair<int, int>> m_pending_size;
    std::optional<PhysicalSize> m_reported_size;
    struct Press {
        guint button = 1;
        double x_root = 0;
        double y_root = 0;
        guint32 time = GDK_CURRENT_TIME;
    };
    std::optional<Press> m_last_press;
    std::function<void(PhysicalSize)> m_resize_listener;
    std::function<void()> m_on_destroyed;
};

} // namespace kelo::shell
