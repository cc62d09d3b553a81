// The global shortcut on X11, grabbed on a connection of its own served by
// a thread of its own, so a press is taken at once whatever the main thread
// is doing. The grab freezes the keyboard at the press until that thread
// has grabbed the whole keyboard: every key typed after the shortcut, while
// the window is still being shown and focused, comes to Kelo and is kept
// until the window can take it (keybinder's asynchronous grab let those
// keys go to whatever window had the focus).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_commands.h"
#include "common/result.h"

namespace kelo::shell {

// One key event as the X server reported it.
struct CapturedKey {
    bool press = true;
    uint8_t keycode = 0;
    uint16_t state = 0;
    uint32_t time = 0;
};

// What the window asks of the shortcut around a summon.
class SummonKeys {
public:
    virtual ~SummonKeys() = default;
    // Whether the window is up for the user: a press then hides it, and the
    // keys after it are left to the window that gets the focus back.
    virtual void set_window_shown(bool shown) = 0;
    // Ends the capture of keys and hands over, in order, what was typed
    // after the last press. Any thread; bounded by the grabber's own wait.
    virtual std::vector<CapturedKey> release_keys() = 0;
};

struct ShortcutOptions {
    // The keyboard is never held longer than this for a window that does
    // not come up (a first summon waits for the window's first drawing, up
    // to its own limit); what was captured stays for release_keys.
    std::chrono::milliseconds capture_limit = std::chrono::seconds(8);
    // How long release_keys waits for the grabbing thread.
    std::chrono::milliseconds release_wait = std::chrono::milliseconds(500);
};

class GlobalShortcut : public SummonKeys {
public:
    // Grabs `shortcut` ("Alt+Space") on the display named by DISPLAY;
    // `handler` runs on the main thread at each press. Fails when another
    // program holds the keys or the display cannot be reached.
    static Result<std::unique_ptr<GlobalShortcut>> grab(std::string_view shortcut,
                                                        std::function<void(KeyState)> handler,
                                                        ShortcutOptions options = {});
    ~GlobalShortcut() override;

    void set_window_shown(bool shown) override;
    std::vector<CapturedKey> release_keys() override;

    struct State;

private:
    explicit GlobalShortcut(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

} // namespace kelo::shell
