// The one window "main" and the operations the program asks of it. The
// window shell implements it with a native window holding the page's web
// view; tests implement it with a recorder. Every operation may be called
// from any thread and is carried out on the window's own (main) thread; the
// caller waits for it to be done.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace kelo {

// Device-independent pixels.
struct LogicalSize {
    double width = 0;
    double height = 0;
};

// What the screen shows: logical units times the scale factor.
struct PhysicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The edge or corner a native resize drag starts from.
enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

class MainWindow {
public:
    virtual ~MainWindow() = default;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    // Raises the window and gives it the keyboard focus.
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    // Takes effect at the next show when the window is hidden.
    virtual Result<void> set_size(LogicalSize size) = 0;
    // Centres the window on its screen, for the size last set.
    virtual Result<void> center() = 0;
    // The window follows the pointer until the button is released.
    virtual Result<void> start_resize_drag(ResizeEdge edge) = 0;
};

} // namespace kelo
