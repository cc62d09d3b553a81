// Keys typed after a summon, held until the window can take them and then
// given to it in the order they were typed: first those the shortcut
// captured while the window was coming up, then those that reached the
// window before it had the focus. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "shell/global_shortcut.h"

namespace kelo::shell {

// A key event of the window's own kind for a captured X key.
GdkEvent* key_event_for(GdkWindow* window, const CapturedKey& key);

class KeyReplay {
public:
    KeyReplay() = default;
    KeyReplay(const KeyReplay&) = delete;
    KeyReplay& operator=(const KeyReplay&) = delete;
    ~KeyReplay();

    // Starts holding: the captured keys first, then whatever hold() is given.
    void arm(GtkWidget* toplevel, const std::vector<CapturedKey>& captured);
    bool armed() const { return m_armed; }
    // From the toplevel's key handlers: true when the event is held for later.
    bool hold(const GdkEventKey* event);
    // Gives every held key to the window, in order, and stops holding.
    void replay();
    // Stops holding and forgets what was held.
    void drop();

private:
    bool m_armed = false;
    bool m_replaying = false;
    std::vector<GdkEvent*> m_events;
};

} // namespace kelo::shell
