// A private X server for one test: Xvfb picks a free display number and
// tells it through a pipe (-displayfd), so tests never collide on a fixed
// one. xdotool drives and reads windows on it. The server is stopped (and
// its lock file and socket removed by it) when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kelo::testing {

inline constexpr int k_screen_width = 1280;
inline constexpr int k_screen_height = 800;

class XvfbDisplay {
public:
    // Throws std::runtime_error when Xvfb cannot start or names no display in time.
    explicit XvfbDisplay(std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N"
    const std::string& name() const { return m_name; }

    // Runs xdotool on this display; its standard output, or none when it failed.
    std::optional<std::string> xdotool(const std::vector<std::string>& arguments) const;
    // The ids of the windows whose name is exactly `title` (when asked, only
    // those the screen shows: mapped and not outside it).
    std::vector<std::string> windows_named(const std::string& title, bool visible_only = false) const;
    // Polls windows_named until it finds one; none when `limit` passes.
    std::optional<std::string> wait_for_window(const std::string& title, bool visible_only,
                                               std::chrono::milliseconds limit) const;

    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Geometry> geometry(const std::string& window) const;
    // The id of the window holding the keyboard focus.
    std::optional<std::string> focused_window() const;
    // How many pixels of the screen inside the window are within
    // `tolerance` of the colour 0xRRGGBB in each channel.
    int pixels_near(const std::string& window, uint32_t colour, int tolerance = 16) const;
    // Asks the window to close as a window manager's close button does
    // (WM_DELETE_WINDOW); false when the message could not be sent.
    bool close(const std::string& window) const;

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// How long a window program may take to map its first window or start the
// engine: instrumented, beside a whole suite on two cores, it has taken over
// 30 s. The tests judge what it shows, not how soon.
inline constexpr std::chrono::milliseconds k_start_patience{120'000};

// Polls `condition` every 50 ms until it holds; false when `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace kelo::testing
