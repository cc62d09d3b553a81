/*
 * Builds the GTK top-level around a web view and takes it from an off-screen first drawing to
 * ordinary showing and hiding. create() connects the signals and starts the first paint; the
 * page's report, a drawing of the view or a time limit ends it, and show or focus requests made
 * meanwhile are kept as flags and carried out then. A real show leads through the map event to the
 * captured keys, which are replayed once focus and page are both marked ready. Operations that
 * return a Result go through run_on_main, so they see the same state as the signal handlers and
 * timers.
 */
#include "shell/gtk_web_window.h"

#include <algorithm>
#include <cmath>

#include "shell/main_thread.h"

namespace kelo::shell {

namespace {

Error window_gone() { return make_error("window: the window \"main\" is gone"); }

int to_pixels(double logical) { return std::max(1, static_cast<int>(std::lround(logical))); }

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
    case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    // Reached only by a value outside the enumerators.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Runs `action` with the live window on the main thread.
template <typename Action>
Result<void> with_window(GtkWindow* const& window, Action action) {
    // The pointer comes in by reference and is read inside the main-thread step, so a window
    // destroyed before that step runs is seen as null and gives the error.
    return run_on_main([&]() -> Result<void> {
        if (!window) return window_gone();
        action(window);
        return Result<void>::success();
    });
}

} // namespace

std::shared_ptr<GtkWebWindow> GtkWebWindow::create(const WindowConfig& config, WebKitWebView* view,
                                                   std::function<void()> on_destroyed, WindowTimings timings) {
    // std::make_shared could not reach the private constructor.
    std::shared_ptr<GtkWebWindow> self(new GtkWebWindow);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    self->m_window = window;
    self->m_timings = timings;
    self->m_minimum = config.minimum_size;
    self->m_on_destroyed = std::move(on_destroyed);

    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, to_pixels(config.size.width), to_pixels(config.size.height));
    // A size request would also forbid shrinking below the start size; the
    // hint sets only the floor.
    GdkGeometry hints{};
    hints.min_width = to_pixels(config.minimum_size.width);
    hints.min_height = to_pixels(config.minimum_size.height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.transparent) {
        // The visual has to be chosen before the widget is realized below. A screen without an
        // RGBA visual gives null, and the default visual stays.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
            gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // The handlers get a plain pointer, which keeps nothing alive: the returned object must
    // outlive the widget.
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), self.get());
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), self.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), self.get());
    g_signal_connect(widget, "map-event", G_CALLBACK(on_map), self.get());
    g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), self.get());
    g_signal_connect(widget, "key-release-event", G_CALLBACK(on_key), self.get());
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), self.get());
    g_signal_connect_after(view, "draw", G_CALLBACK(on_view_drawn), self.get());
    // Creates the native window without mapping it, because start_first_paint must set
    // override-redirect on it before it is first shown.
    gtk_widget_realize(widget);
    self->start_first_paint();
    return self;
}

void GtkWebWindow::start_first_paint() {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window));
    // The phase is still Ready here, so without a native window later shows take the ordinary
    // path.
    if (!native) return;
    m_phase = Phase::FirstPaint;
    // Unmanaged and outside every screen: no window manager, task bar or
    // user sees it, yet WebKit draws into it.
    gdk_window_set_override_redirect(native, TRUE);
    int width = 0;
    int height = 0;
    gtk_window_get_size(m_window, &width, &height);
    // The distance grows with the window: 800x600 goes to x = -3200 - 10000 = -13200 and y = -2400
    // - 10000 = -12400.
    gtk_window_move(m_window, -4 * std::max(width, 1) - 10000, -4 * std::max(height, 1) - 10000);
    gtk_widget_show(GTK_WIDGET(m_window));
    schedule(m_first_paint_timer, m_timings.first_paint_limit, &GtkWebWindow::end_first_paint);
}

void GtkWebWindow::cancel(guint& timer) {
    // Zero means no source is pending. Removing a source also runs its destroy notify, which frees
    // the Job made by schedule().
    if (timer) g_source_remove(timer);
    timer = 0;
}

void GtkWebWindow::schedule(guint& timer, std::chrono::milliseconds delay, void (GtkWebWindow::*step)()) {
    struct Job {
        GtkWebWindow* self;
        guint* timer;
        void (GtkWebWindow::*step)();
    };
    cancel(timer);
    // The Job keeps the address of the timer field, so `timer` must be a member that lives as long
    // as the source. GLib calls the deleter both after the step has run and when the source is
    // cancelled.
    timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer raw) -> gboolean {
            // The field is zeroed before the step runs, so the step can cancel or schedule the
            // same timer without removing the source that is now running.
            auto* job = static_cast<Job*>(raw);
            *job->timer = 0;
            (job->self->*job->step)();
            return G_SOURCE_REMOVE;
        },
        new Job{this, &timer, step}, [](gpointer raw) { delete static_cast<Job*>(raw); });
}

void GtkWebWindow::page_painted() {
    const bool first = !m_page_ready;
    m_page_ready = true;
    // replay_when_ready checks the focus again, so this is harmless while the window is still
    // without it.
    if (m_keys.armed()) schedule(m_replay_timer, std::chrono::milliseconds(0), &GtkWebWindow::replay_when_ready);
    // Only the first report starts the settle time; a repeated one does not push the end of the
    // first paint back.
    if (m_phase != Phase::FirstPaint || !first) return;
    // The frame the page drew still has to reach the window: its next
    // drawing, or the settle time, ends the first paint.
    schedule(m_settle_timer, m_timings.settle, &GtkWebWindow::end_first_paint);
}

// Drawings before the page's report are ignored, as they may hold no page content yet. One after
// it replaces the settle timer with an immediate one.
gboolean GtkWebWindow::on_view_drawn(GtkWidget*, cairo_t*, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    // Out of the loop's drawing first.
    if (self->m_phase == Phase::FirstPaint && self->m_page_ready)
        self->schedule(self->m_settle_timer, std::chrono::milliseconds(0), &GtkWebWindow::end_first_paint);
    return FALSE;
}

void GtkWebWindow::end_first_paint() {
    // The limit, the settle time and a drawing can each lead here; the phase check lets only the
    // first one through.
    if (m_phase != Phase::FirstPaint || !m_window) return;
    m_phase = Phase::Ready;
    cancel(m_first_paint_timer);
    cancel(m_settle_timer);
    // Hidden before override-redirect is cleared: a window manager looks at that flag when a
    // window is mapped, so the next show is the one it manages.
    gtk_widget_hide(GTK_WIDGET(m_window));
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window)))
        gdk_window_set_override_redirect(native, FALSE);
    // Outside every screen: the primary one is where the user looks.
    move_to_centre(false);
    if (m_show_asked) show_now();
    if (m_focus_asked) gtk_window_present(m_window);
    m_show_asked = false;
    m_focus_asked = false;
}

void GtkWebWindow::move_to_centre(bool on_its_monitor) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window));
    if (!native) return;
    GdkDisplay* display = gdk_window_get_display(native);
    // A window still outside the screen has no meaningful monitor of its own, hence the flag. X11
    // may also have no primary monitor, and then the first one serves.
    GdkMonitor* monitor = on_its_monitor ? gdk_display_get_monitor_at_window(display, native) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    current_logical_size(width, height);
    // The work area's origin counts on a second monitor: with area.x 1920, area.width 1920 and a
    // width of 800, x is 1920 + 560 = 2480.
    gtk_window_move(m_window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void GtkWebWindow::tell_shortcut(bool shown) {
    if (!m_summon_keys) return;
    m_summon_keys->set_window_shown(shown);
    // Keys after a press that hides the window belong to the window that
    // gets the focus back; none are kept here.
    if (!shown) (void)m_summon_keys->release_keys();
}

void GtkWebWindow::show_now() {
    // Set before the show, because the map event that follows looks for it to collect the captured
    // keys.
    m_showing = true;
    tell_shortcut(true);
    gtk_widget_show(GTK_WIDGET(m_window));
}

void GtkWebWindow::hide_now() {
    // With the flag cleared, a map event still on its way takes no keys. Focus and page timers may
    // still fire, but after the drop nothing is armed and replay_when_ready returns at once.
    m_showing = false;
    tell_shortcut(false);
    m_keys.drop();
    gtk_widget_hide(GTK_WIDGET(m_window));
}

gboolean GtkWebWindow::on_map(GtkWidget*, GdkEvent*, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    // The off-screen map of the first paint is passed over, and clearing the flag makes one show
    // collect keys once, not at each later map.
    if (self->m_phase == Phase::Ready && self->m_showing) {
        self->m_showing = false;
        self->take_summon_keys();
    }
    return FALSE;
}

void GtkWebWindow::take_summon_keys() {
    // Capture ends before holding begins, so the captured keys stand in the queue ahead of those
    // that reach the window itself. This call can block for the grabber's wait.
    const std::vector<CapturedKey> captured =
        m_summon_keys ? m_summon_keys->release_keys() : std::vector<CapturedKey>{};
    m_keys.arm(GTK_WIDGET(m_window), captured);
    // Read afresh for each summon; the value left by an earlier one says nothing about the focus
    // now.
    m_focused = gtk_window_has_toplevel_focus(m_window);
    // Without the focus, or before its script has run, the page drops keys;
    // a window manager that never gives the focus, or a page that never
    // says it is drawn, still gets them after its wait.
    schedule(m_focus_timer, m_timings.focus_wait, &GtkWebWindow::focus_waited);
    if (!m_page_ready) schedule(m_page_timer, m_timings.page_wait, &GtkWebWindow::page_waited);
    // With focus and page already there, the keys go out now and the timers just started are
    // cancelled.
    replay_when_ready();
}

void GtkWebWindow::focus_waited() {
    m_focused = true;
    replay_when_ready();
}

void GtkWebWindow::page_waited() {
    // This lasts beyond the current summon: later ones no longer wait for the page.
    m_page_ready = true;
    replay_when_ready();
}

void GtkWebWindow::replay_when_ready() {
    // Focus, page and their time limits each come through here in no fixed order; whichever
    // completes the set triggers the replay, and the earlier calls do nothing.
    if (!m_keys.armed() || !m_focused || !m_page_ready) return;
    for (guint* timer : {&m_focus_timer, &m_page_timer, &m_replay_timer}) cancel(*timer);
    m_keys.replay();
}

gboolean GtkWebWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer raw) {
    // TRUE stops GTK from passing the key on while it is held. During the replay hold() refuses,
    // so the same events go through to the page.
    return static_cast<GtkWebWindow*>(raw)->m_keys.hold(event) ? TRUE : FALSE;
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    if (!self->m_keys.armed()) return FALSE;
    // After GTK has given the focus to the page's view; keys that arrive
    // meanwhile are X events of a higher priority, held behind these.
    self->m_focused = true;
    self->schedule(self->m_replay_timer, std::chrono::milliseconds(0), &GtkWebWindow::replay_when_ready);
    return FALSE;
}

GtkWebWindow::~GtkWebWindow() = default;

gboolean GtkWebWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    // GDK reports a double click as extra event types after the plain presses; only plain ones are
    // stored. Button, root position and time are kept because a drag is requested later, when the
    // event is gone.
    if (event->type == GDK_BUTTON_PRESS)
        self->m_last_press = Press{.button = event->button, .x_root = event->x_root, .y_root = event->y_root,
                                   .time = event->time};
    return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    // Both sides are logical sizes. A configure that still carries the old size leaves the pending
    // one standing.
    if (self->m_pending_size && self->m_pending_size->first == event->width &&
        self->m_pending_size->second == event->height)
        self->m_pending_size.reset();
    const auto scale = static_cast<uint32_t>(gtk_widget_get_scale_factor(widget));
    const PhysicalSize size{static_cast<uint32_t>(event->width) * scale, static_cast<uint32_t>(event->height) * scale};
    // Configure events also come for mere moves, so the listener is called only when the physical
    // size differs from the last one reported: 800x600 at scale 2 is reported as 1600x1200. The
    // first event always counts as a change.
    const bool changed =
        !self->m_reported_size || self->m_reported_size->width != size.width || self->m_reported_size->height != size.height;
    if (changed) {
        self->m_reported_size = size;
        if (self->m_resize_listener) self->m_resize_listener(size);
    }
    return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    // Cleared before the callback, so an operation called from it gets the error and not a dying
    // widget.
    self->m_window = nullptr;
    if (self->m_on_destroyed) self->m_on_destroyed();
}

void GtkWebWindow::current_logical_size(int& width, int& height) const {
    // GTK goes on returning the old size until the resize has been configured, so a set_size()
    // followed at once by inner_size() or center() relies on the pending one.
    if (m_pending_size) {
        width = m_pending_size->first;
        height = m_pending_size->second;
        return;
    }
    gtk_window_get_size(m_window, &width, &height);
}

Result<void> GtkWebWindow::show() {
    return with_window(m_window, [this](GtkWindow*) {
        if (m_phase == Phase::FirstPaint) {
            m_show_asked = true;
            // Told now and not at the real show, so that a second press during the first paint
            // already counts as a hide.
            tell_shortcut(true);
            return;
        }
        show_now();
    });
}

Result<void> GtkWebWindow::hide() {
    return with_window(m_window, [this](GtkWindow*) {
        if (m_phase == Phase::FirstPaint) {
            // Only the requests are withdrawn; the window stays mapped off screen and the first
            // paint runs on.
            m_show_asked = false;
            m_focus_asked = false;
            tell_shortcut(false);
            return;
        }
        hide_now();
    });
}

Result<void> GtkWebWindow::set_focus() {
    return with_window(m_window, [this](GtkWindow* window) {
        if (m_phase == Phase::FirstPaint) {
            m_focus_asked = true;
            return;
        }
        gtk_window_present(window);
    });
}

Result<bool> GtkWebWindow::is_visible() {
    return run_on_main([&]() -> Result<bool> {
        if (!m_window) return window_gone();
        // Outside the screen for its first paint, it is visible only once asked for.
        if (m_phase == Phase::FirstPaint) return m_show_asked;
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window)));
    });
}

Result<double> GtkWebWindow::scale_factor() {
    return run_on_main([&]() -> Result<double> {
        if (!m_window) return window_gone();
        return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    });
}

Result<PhysicalSize> GtkWebWindow::inner_size() {
    return run_on_main([&]() -> Result<PhysicalSize> {
        if (!m_window) return window_gone();
        int width = 0;
        int height = 0;
        current_logical_size(width, height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
        return PhysicalSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    });
}

Result<void> GtkWebWindow::set_size(LogicalSize size) {
    return with_window(m_window, [&](GtkWindow* window) {
        const int width = to_pixels(size.width);
        const int height = to_pixels(size.height);
        gtk_window_resize(window, width, height);
        // What the window will be once the resize is through: the minimum holds.
        m_pending_size = {std::max(width, to_pixels(m_minimum.width)), std::max(height, to_pixels(m_minimum.height))};
    });
}

Result<void> GtkWebWindow::center() {
    return with_window(m_window, [&](GtkWindow*) {
        // Still outside the screen: it is centred when it comes out.
        if (m_phase != Phase::FirstPaint) move_to_centre(true);
    });
}

Result<void> GtkWebWindow::start_resize_drag(ResizeEdge edge) {
    return with_window(m_window, [&](GtkWindow* window) {
        Press press;
        // With no press recorded, the drag starts at the pointer's present position with the
        // defaults of Press: button 1 and GDK_CURRENT_TIME.
        if (m_last_press) {
            press = *m_last_press;
        } else if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)))) {
            int x = 0;
            int y = 0;
            gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
            press.x_root = x;
            press.y_root = y;
        }
        gtk_window_begin_resize_drag(window, gdk_edge(edge), static_cast<gint>(press.button),
                                     static_cast<gint>(press.x_root), static_cast<gint>(press.y_root), press.time);
    });
}

void GtkWebWindow::start_move_drag() {
    // Unlike the resize drag there is no fallback: without a recorded press nothing happens.
    if (!m_window || !m_last_press) return;
    gtk_window_begin_move_drag(m_window, static_cast<gint>(m_last_press->button), static_cast<gint>(m_last_press->x_root),
                               static_cast<gint>(m_last_press->y_root), m_last_press->time);
}

void GtkWebWindow::set_resize_listener(std::function<void(PhysicalSize)> listener) {
    // The listener is not called with the present size; it hears of the next change only.
    m_resize_listener = std::move(listener);
}

} // namespace kelo::shell
