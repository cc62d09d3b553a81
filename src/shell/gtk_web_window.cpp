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
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Runs `action` with the live window on the main thread.
template <typename Action>
Result<void> with_window(GtkWindow* const& window, Action action) {
    return run_on_main([&]() -> Result<void> {
        if (!window) return window_gone();
        action(window);
        return Result<void>::success();
    });
}

} // namespace

std::shared_ptr<GtkWebWindow> GtkWebWindow::create(const WindowConfig& config, WebKitWebView* view,
                                                   std::function<void()> on_destroyed) {
    std::shared_ptr<GtkWebWindow> self(new GtkWebWindow);
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    self->m_window = window;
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
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
            gtk_widget_set_visual(widget, visual);
        gtk_widget_set_app_paintable(widget, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), self.get());
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), self.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), self.get());
    // Realized, not mapped: the page loads and runs while the window stays hidden.
    gtk_widget_realize(widget);
    return self;
}

GtkWebWindow::~GtkWebWindow() = default;

gboolean GtkWebWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    if (event->type == GDK_BUTTON_PRESS)
        self->m_last_press = Press{.button = event->button, .x_root = event->x_root, .y_root = event->y_root,
                                   .time = event->time};
    return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer raw) {
    auto* self = static_cast<GtkWebWindow*>(raw);
    if (self->m_pending_size && self->m_pending_size->first == event->width &&
        self->m_pending_size->second == event->height)
        self->m_pending_size.reset();
    const auto scale = static_cast<uint32_t>(gtk_widget_get_scale_factor(widget));
    const PhysicalSize size{static_cast<uint32_t>(event->width) * scale, static_cast<uint32_t>(event->height) * scale};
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
    self->m_window = nullptr;
    if (self->m_on_destroyed) self->m_on_destroyed();
}

void GtkWebWindow::current_logical_size(int& width, int& height) const {
    if (m_pending_size) {
        width = m_pending_size->first;
        height = m_pending_size->second;
        return;
    }
    gtk_window_get_size(m_window, &width, &height);
}

Result<void> GtkWebWindow::show() {
    return with_window(m_window, [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

Result<void> GtkWebWindow::hide() {
    return with_window(m_window, [](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); });
}

Result<void> GtkWebWindow::set_focus() {
    return with_window(m_window, [](GtkWindow* window) { gtk_window_present(window); });
}

Result<bool> GtkWebWindow::is_visible() {
    return run_on_main([&]() -> Result<bool> {
        if (!m_window) return window_gone();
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
    return with_window(m_window, [&](GtkWindow* window) {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        if (!native) return;
        GdkDisplay* display = gdk_window_get_display(native);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, native);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0;
        int height = 0;
        current_logical_size(width, height);
        gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
}

Result<void> GtkWebWindow::start_resize_drag(ResizeEdge edge) {
    return with_window(m_window, [&](GtkWindow* window) {
        Press press;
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
    if (!m_window || !m_last_press) return;
    gtk_window_begin_move_drag(m_window, static_cast<gint>(m_last_press->button), static_cast<gint>(m_last_press->x_root),
                               static_cast<gint>(m_last_press->y_root), m_last_press->time);
}

void GtkWebWindow::set_resize_listener(std::function<void(PhysicalSize)> listener) {
    m_resize_listener = std::move(listener);
}

} // namespace kelo::shell
