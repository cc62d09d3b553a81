/*
 * Turns captured X keys into GDK key events and queues them with the live events the window holds
 * back. arm() opens the queue, hold() adds to it, and replay() or drop() empties and closes it.
 * The queue owns its events, so each is freed once, after delivery or when dropped.
 */
#include "shell/key_replay.h"

#include <gdk/gdkx.h>

namespace kelo::shell {

namespace {

// The group of an X state's layout bits (bits 13 and 14).
gint layout_group(uint16_t state) { return static_cast<gint>((state >> 13) & 0x3); }

} // namespace

// The caller owns the result; gdk_event_free also releases the window reference and the string set
// here.
GdkEvent* key_event_for(GdkWindow* window, const CapturedKey& key) {
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    GdkEvent* event = gdk_event_new(key.press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    GdkEventKey& out = event->key;
    out.window = GDK_WINDOW(g_object_ref(window));
    out.send_event = FALSE;
    out.time = key.time;
    out.hardware_keycode = key.keycode;
    // A state of 0x2000 gives group 1, the second layout.
    out.group = static_cast<guint8>(layout_group(key.state));
    auto state = static_cast<GdkModifierType>(key.state & GDK_MODIFIER_MASK);
    guint keyval = GDK_KEY_VoidSymbol;
    // Translated with the state at the time of the press, so a later layout or Shift change does
    // not alter the character.
    gdk_keymap_translate_keyboard_state(keymap, key.keycode, state, out.group, &keyval, nullptr, nullptr, nullptr);
    gdk_keymap_add_virtual_modifiers(keymap, &state);
    out.state = state;
    out.keyval = keyval;
    out.is_modifier = gdk_x11_keymap_key_is_modifier(keymap, key.keycode) ? 1 : 0;
    const gunichar character = gdk_keyval_to_unicode(keyval);
    gchar text[8] = {};
    // Keys without a character, such as arrows, get an empty string.
    const gint length = character ? g_unichar_to_utf8(character, text) : 0;
    out.string = g_strndup(text, static_cast<gsize>(length));
    out.length = length;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        GdkDevice* keyboard = gdk_seat_get_keyboard(seat);
        gdk_event_set_device(event, keyboard);
        gdk_event_set_source_device(event, keyboard);
    }
    return event;
}

KeyReplay::~KeyReplay() { drop(); }

void KeyReplay::arm(GtkWidget* toplevel, const std::vector<CapturedKey>& captured) {
    drop();
    m_armed = true;
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window) return;
    for (const CapturedKey& key : captured) m_events.push_back(key_event_for(window, key));
}

bool KeyReplay::hold(const GdkEventKey* event) {
    // Replayed events pass through the window's key handler again; without the second check they
    // would be queued anew and not delivered.
    if (!m_armed || m_replaying) return false;
    m_events.push_back(gdk_event_copy(reinterpret_cast<const GdkEvent*>(event)));
    return true;
}

void KeyReplay::replay() {
    if (!m_armed) return;
    m_replaying = true;
    // Moved out first, so a drop() reached from a handler cannot free events this loop still has
    // to deliver.
    std::vector<GdkEvent*> events = std::move(m_events);
    m_events.clear();
    for (GdkEvent* event : events) {
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    m_replaying = false;
    m_armed = false;
}

void KeyReplay::drop() {
    for (GdkEvent* event : m_events) gdk_event_free(event);
    m_events.clear();
    m_armed = false;
}

} // namespace kelo::shell
