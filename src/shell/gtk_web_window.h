// The window "main" on GTK 3: a top-level window holding one WebKit web
// view, built from the window configuration, realized but not shown. Its
// MainWindow operations run on the main thread whichever thread calls them.
// Shell-internal: the bridge and the application share the native handles.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_context.h"
#include "platform/web_window.h"

namespace kelo::shell {

class GtkWebWindow : public MainWindow {
public:
    // Main thread only. `on_destroyed` runs on the main thread when the
    // window goes (closed by the user): the application ends then.
    static std::shared_ptr<GtkWebWindow> create(const WindowConfig& config, WebKitWebView* view,
                                                std::function<void()> on_destroyed);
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

private:
    GtkWebWindow() = default;
    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    // The size a pending resize asks for, else the window's own.
    void current_logical_size(int& width, int& height) const;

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
