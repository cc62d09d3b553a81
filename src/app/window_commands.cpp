/*
 * Carries out resize, drag and show-or-hide requests on the main window. The animated resize reads
 * the current size, walks through eased steps on the calling thread and ends on the exact target,
 * while the direct one clamps and sets the size once.
 */
#include "app/window_commands.h"

#include <algorithm>
#include <thread>

namespace kelo {

namespace {

constexpr LogicalSize direct_minimum{380, 76};
constexpr LogicalSize direct_maximum{1400, 980};

} // namespace

void sleep_for_step(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

LogicalSize resize_step_size(LogicalSize from, LogicalSize to, int step) {
    // The fraction still to go is cubed, so early steps move most: step 3 of 9 leaves 6/9, about
    // 0.30 once cubed, and so covers 0.70 of the way; step 9 gives exactly 1.
    const double remaining = 1.0 - static_cast<double>(step) / k_resize_steps;
    const double eased = 1.0 - remaining * remaining * remaining;
    return {from.width + (to.width - from.width) * eased, from.height + (to.height - from.height) * eased};
}

void resize_window(const AppHandle& app, LogicalSize to, const StepWait& wait) {
    const std::shared_ptr<MainWindow> window = app.main_window();
    if (!window) return;
    const double scale = window->scale_factor().value_or(1.0);
    const Result<PhysicalSize> inner = window->inner_size();
    // With no starting size there is nothing to animate from, so the window jumps straight to the
    // target.
    if (!inner) {
        (void)window->set_size(to);
        (void)window->center();
        return;
    }
    // The measured size is in physical pixels and the target in logical ones: 1200 wide at scale
    // 1.5 starts from 800.
    const LogicalSize from{inner->width / scale, inner->height / scale};
    for (int step = 1; step <= k_resize_steps; ++step) {
        (void)window->set_size(resize_step_size(from, to, step));
        (void)window->center();
        // Also runs after the ninth step, so the default wait blocks the caller for at least 117
        // ms.
        wait(k_resize_step_pause);
    }
    (void)window->set_size(to);
    (void)window->center();
}

LogicalSize clamp_direct_size(LogicalSize size) {
    // A request of 200 by 1000 becomes 380 by 980.
    return {std::min(std::max(size.width, direct_minimum.width), direct_maximum.width),
            std::min(std::max(size.height, direct_minimum.height), direct_maximum.height)};
}

void resize_window_direct(const AppHandle& app, LogicalSize size) {
    const std::shared_ptr<MainWindow> window = app.main_window();
    if (!window) return;
    (void)window->set_size(clamp_direct_size(size));
}

std::optional<ResizeEdge> resize_edge(std::string_view dir) {
    static constexpr std::pair<std::string_view, ResizeEdge> edges[] = {
        {"n", ResizeEdge::North},       {"s", ResizeEdge::South},       {"e", ResizeEdge::East},
        {"w", ResizeEdge::West},        {"ne", ResizeEdge::NorthEast}, {"nw", ResizeEdge::NorthWest},
        {"se", ResizeEdge::SouthEast}, {"sw", ResizeEdge::SouthWest},
    };
    for (const auto& [name, edge] : edges)
        if (name == dir) return edge;
    return std::nullopt;
}

void start_resize(const AppHandle& app, std::string_view dir) {
    const std::optional<ResizeEdge> edge = resize_edge(dir);
    if (!edge) return;
    const std::shared_ptr<MainWindow> window = app.main_window();
    if (!window) return;
    (void)window->start_resize_drag(*edge);
}

void toggle_main_window(const AppHandle& app, KeyState state) {
    if (state != KeyState::Pressed) return;
    const std::shared_ptr<MainWindow> window = app.main_window();
    if (!window) return;
    const Result<bool> visible = window->is_visible();
    if (visible && *visible) {
        (void)window->hide();
        return;
    }
    (void)window->show();
    (void)window->set_focus();
}

} // namespace kelo
