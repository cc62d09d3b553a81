/*
 * Holds a key combination for the whole X11 display and records what is typed between its press
 * and the moment the caller takes the keyboard over. grab resolves the names against the server's
 * keyboard tables, grabs the key under each lock state and starts a thread that runs State::run. A
 * press posts the handler and, unless the window is shown, starts a capture that ends on
 * release_keys or at its deadline. Once the thread runs, it alone uses the connection; callers
 * change fields under the mutex and wake it through an eventfd.
 */
#include "shell/global_shortcut.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "shell/main_thread.h"

namespace kelo::shell {

namespace {

using Clock = std::chrono::steady_clock;

// X keeps the modifiers in the low eight bits of an event's state and the pointer buttons above
// them, so a held mouse button does not spoil the comparison.
constexpr uint16_t k_modifier_bits = 0xff;

// xcb hands out replies allocated with malloc, so they must go back through free, not delete.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> take_reply(Reply* reply) {
    // A failed request gives a null reply; the deleter is not run for null, so callers only test
    // the result.
    return Owned<Reply>(reply, &std::free);
}

// The keyboard's layout as the server has it: keysyms per keycode and the
// keycodes of each of the eight modifiers.
class KeyboardMap {
public:
    explicit KeyboardMap(xcb_connection_t* connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        m_first = setup->min_keycode;
        // Both ends of the keycode range belong to it, hence the + 1: 8 to 255 gives 248 keycodes.
        const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        auto mapping = take_reply(xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
        if (mapping) {
            m_per_keycode = mapping->keysyms_per_keycode;
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
            m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
        }
        auto modifiers = take_reply(xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (modifiers) {
            m_per_modifier = modifiers->keycodes_per_modifier;
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
            m_modifier_keycodes.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(modifiers.get()));
        }
    }

    // Every keycode whose first two columns carry the keysym.
    std::vector<uint8_t> keycodes(xcb_keysym_t keysym) const {
        std::vector<uint8_t> out;
        // Without a mapping reply the row width stays 0, and the loop below would have no step to
        // advance by.
        if (m_per_keycode == 0) return out;
        // The table has one row of m_per_keycode keysyms per keycode, starting at m_first. With 7
        // columns and a first keycode of 8, index 399 is row 57, so keycode 65.
        for (size_t index = 0; index < m_keysyms.size(); index += m_per_keycode) {
            // A one-column table must not be read into the next row.
            const size_t columns = std::min<size_t>(m_per_keycode, 2);
            for (size_t column = 0; column < columns; ++column)
                if (m_keysyms[index + column] == keysym) {
                    out.push_back(static_cast<uint8_t>(m_first + index / m_per_keycode));
                    // One match is enough: a key with the same keysym in both columns is listed
                    // once.
                    break;
                }
        }
        return out;
    }

    // The modifier bit of the keysym (Alt_L gives Mod1 on most layouts), 0 for none.
    uint16_t mask(xcb_keysym_t keysym) const {
        const std::vector<uint8_t> codes = keycodes(keysym);
        for (size_t modifier = 0; modifier < 8; ++modifier)
            for (size_t slot = 0; slot < m_per_modifier; ++slot) {
                // The modifier table is eight rows of m_per_modifier slots, in the order of the
                // mask bits. A code of 0 is an unused slot. A keycode found in row 3 gives 1 << 3
                // = 8, which is Mod1.
                const uint8_t code = m_modifier_keycodes[modifier * m_per_modifier + slot];
                if (code != 0 && std::find(codes.begin(), codes.end(), code) != codes.end())
                    return static_cast<uint16_t>(1u << modifier);
            }
        return 0;
    }

private:
    uint8_t m_first = 0;
    size_t m_per_keycode = 0;
    size_t m_per_modifier = 0;
    std::vector<xcb_keysym_t> m_keysyms;
    std::vector<uint8_t> m_modifier_keycodes;
};

// None means the name is not known; 0 means no key on this keyboard carries that modifier, which
// can happen for super. The caller has to refuse both.
std::optional<uint16_t> modifier_mask(const KeyboardMap& map, std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower == "shift") return XCB_MOD_MASK_SHIFT;
    if (lower == "ctrl" || lower == "control") return XCB_MOD_MASK_CONTROL;
    if (lower == "alt") {
        const uint16_t alt = map.mask(XK_Alt_L) | map.mask(XK_Alt_R);
        // Alt falls back to Mod1, its usual place, when the keyboard tables give no bit for it.
        return alt ? alt : static_cast<uint16_t>(XCB_MOD_MASK_1);
    }
    if (lower == "super") return map.mask(XK_Super_L) | map.mask(XK_Super_R);
    return std::nullopt;
}

// Each combination of the locks a press may carry (Caps, Num, Scroll), so
// the shortcut works whichever is on.
std::vector<uint16_t> lock_combinations(const KeyboardMap& map) {
    std::vector<uint16_t> locks{XCB_MOD_MASK_LOCK};
    for (xcb_keysym_t lock : {xcb_keysym_t{XK_Num_Lock}, xcb_keysym_t{XK_Scroll_Lock}}) {
        const uint16_t bit = map.mask(lock);
        // A lock without a modifier bit cannot show in an event's state, and a bit listed twice
        // would only produce the same combinations again.
        if (bit && std::find(locks.begin(), locks.end(), bit) == locks.end()) locks.push_back(bit);
    }
    std::vector<uint16_t> combinations{0};
    for (uint16_t lock : locks) {
        // The count is taken before the list grows, so each lock doubles what was there: with Caps
        // = 2 and Num = 16, {0} becomes {0, 2} and then {0, 2, 16, 18}.
        const size_t count = combinations.size();
        for (size_t index = 0; index < count; ++index) combinations.push_back(combinations[index] | lock);
    }
    return combinations;
}

Error cannot_register(std::string_view shortcut, std::string_view why) {
    return make_error(std::string(shortcut) + ": the global shortcut could not be registered (" + std::string(why) + ")");
}

// "Alt+Space" -> the modifier names and the key name: {"Alt"}, "space".
struct ShortcutKeys {
    std::vector<std::string> modifiers;
    std::string key;
};

ShortcutKeys parse_shortcut(std::string_view shortcut) {
    std::vector<std::string> parts = split(shortcut, '+');
    ShortcutKeys keys;
    if (parts.empty()) return keys;
    keys.key = ascii_lower(parts.back());
    parts.pop_back();
    keys.modifiers = std::move(parts);
    return keys;
}

} // namespace

// Shared by the grabbing thread and the callers; the thread owns the connection.
struct GlobalShortcut::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::vector<uint8_t> keycodes;
    uint16_t modifiers = 0;
    // The union of the lock bits, cleared from a press before it is compared with modifiers.
    uint16_t ignored = 0;
    std::function<void(KeyState)> handler;
    ShortcutOptions options;
    // An eventfd that interrupts the thread's poll; it carries no data, the request itself is in
    // the fields below.
    int wake_fd = -1;
    std::thread thread;

    // Guards the fields below it. Those above are set before the thread starts and only read while
    // it runs, so they need no lock.
    std::mutex mutex;
    std::condition_variable released;
    bool stop = false;
    bool window_shown = false;
    bool capturing = false;
    Clock::time_point capture_deadline{};
    // Requests to end the capture are numbered: release_asked is the last number given out,
    // release_done the last one answered.
    uint64_t release_asked = 0;
    uint64_t release_done = 0;
    std::vector<CapturedKey> keys;
    // Keycodes pressed during the capture: a release whose press came before it is left out.
    std::vector<uint8_t> held;

    // Also cleans up after a grab that fails halfway. Closing the connection makes the server drop
    // the key grabs made on it.
    ~State() {
        if (wake_fd >= 0) ::close(wake_fd);
        if (connection) xcb_disconnect(connection);
    }

    bool is_shortcut(const xcb_key_press_event_t& event) const {
        // With Alt = 8, Num = 16 and ignored = 18, a press of Alt+Space with Num Lock on has state
        // 24, and 24 & ~18 = 8 matches.
        const uint16_t state = static_cast<uint16_t>(event.state & k_modifier_bits & ~ignored);
        return state == modifiers && std::find(keycodes.begin(), keycodes.end(), event.detail) != keycodes.end();
    }

    void on_press(const xcb_key_press_event_t& event) {
        bool grab_keyboard = false;
        {
            std::lock_guard lock(mutex);
            // A repeated press during a capture must not wipe the keys already recorded, and with
            // the window shown there is nothing to capture. The handler is told in either case.
            if (!capturing && !window_shown) {
                grab_keyboard = true;
                keys.clear();
                held.clear();
            }
        }
        if (grab_keyboard) {
            // Every key after the press now comes here, not to the window
            // that has the focus, until the summoned window takes over.
            auto reply = take_reply(xcb_grab_keyboard_reply(
                connection,
                xcb_grab_keyboard(connection, 0, root, event.time, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr));
            // If the grab is refused, capturing stays false and on_key drops what arrives; the
            // press itself is still reported.
            if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
                std::lock_guard lock(mutex);
                capturing = true;
                capture_deadline = Clock::now() + options.capture_limit;
            }
        }
        // The press froze the keyboard: let it go on.
        xcb_allow_events(connection, XCB_ALLOW_ASYNC_KEYBOARD, event.time);
        // xcb only queues requests; unflushed, the one above could wait in the buffer while the
        // keyboard stays frozen.
        xcb_flush(connection);
        // Handed to the main thread with its own copy of the handler, so the posted call does not
        // reach back into this State.
        post_to_main([handler = handler] { handler(KeyState::Pressed); });
    }

    void on_key(const xcb_key_press_event_t& event, bool press) {
        std::lock_guard lock(mutex);
        if (!capturing) return;
        if (press) {
            held.push_back(event.detail);
        } else {
            const auto found = std::find(held.begin(), held.end(), event.detail);
            // This drops the releases of the shortcut's own keys, say Alt and Space, whose presses
            // were never recorded.
            if (found == held.end()) return;
            held.erase(found);
        }
        keys.push_back({.press = press, .keycode = event.detail, .state = event.state, .time = event.time});
    }

    void handle(xcb_generic_event_t* event) {
        // The top bit marks events sent by another client with SendEvent; the rest is the event
        // type.
        const uint8_t type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
        // xcb uses one struct layout for key presses and releases, so the cast fits both.
        const auto& key = *reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (type == XCB_KEY_PRESS && is_shortcut(key)) {
            on_press(key);
            return;
        }
        on_key(key, type == XCB_KEY_PRESS);
    }

    // Gives the keyboard back; every event the server sent before is handled first.
    void end_capture() {
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        // The reply's content is not needed, only the round trip: the server answers in order, so
        // events sent before the ungrab have arrived once the reply is here. Capturing must still
        // be true while they are handled, or on_key would discard them. The mutex must not be held
        // on entry, because handle locks it.
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            handle(event);
            free(event);
        }
        std::lock_guard lock(mutex);
        capturing = false;
    }

    void run() {
        const int x_fd = xcb_get_file_descriptor(connection);
        for (;;) {
            int timeout_ms = -1;
            bool due = false;
            bool was_capturing = false;
            uint64_t asked = 0;
            {
                std::lock_guard lock(mutex);
                if (stop) return;
                asked = release_asked;
                was_capturing = capturing;
                if (capturing) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(capture_deadline - Clock::now()).count();
                    // Time left is cut to whole milliseconds, so less than one counts as due
                    // instead of polling with a zero timeout.
                    due = left <= 0;
                    timeout_ms = static_cast<int>(std::max<int64_t>(0, left));
                }
            }
            // Read without the lock because only this thread writes release_done.
            const bool asked_pending = asked != release_done;
            if (due || asked_pending) {
                if (was_capturing) end_capture();
                if (asked_pending) {
                    std::lock_guard lock(mutex);
                    // Answers every request up to the number read above: with tickets 4 and 5
                    // waiting, setting 5 frees both. It comes after end_capture, so the waiting
                    // callers find the last keys recorded.
                    release_done = asked;
                    released.notify_all();
                }
                continue;
            }
            pollfd fds[2] = {{.fd = x_fd, .events = POLLIN, .revents = 0}, {.fd = wake_fd, .events = POLLIN, .revents = 0}};
            ::poll(fds, 2, timeout_ms);
            if (fds[1].revents & POLLIN) {
                // Reading resets the counter, so several pokes before this point cost one wake-up;
                // the loop then looks at the fields again.
                uint64_t count = 0;
                (void)::read(wake_fd, &count, sizeof count);
            }
            // Drained until empty, because events xcb has already read into its own queue no
            // longer make the descriptor readable.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                handle(event);
                free(event);
            }
            if (xcb_connection_has_error(connection)) return;
        }
    }

    // Call it after changing the fields, so that the woken thread sees the change.
    void poke() {
        const uint64_t one = 1;
        (void)::write(wake_fd, &one, sizeof one);
    }
};

Result<std::unique_ptr<GlobalShortcut>> GlobalShortcut::grab(std::string_view shortcut,
                                                             std::function<void(KeyState)> handler,
                                                             ShortcutOptions options) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->options = options;
    int screen_number = 0;
    state->connection = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, and that object still has to be
    // disconnected, which State's destructor does.
    if (xcb_connection_has_error(state->connection)) return cannot_register(shortcut, "no X11 display");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    // Steps to the screen the display name selects; rem reaches 0 if there is no such screen.
    for (int index = 0; index < screen_number && screens.rem; ++index) xcb_screen_next(&screens);
    if (!screens.rem) return cannot_register(shortcut, "no X11 screen");
    state->root = screens.data->root;

    const KeyboardMap map(state->connection);
    const ShortcutKeys keys = parse_shortcut(shortcut);
    for (const std::string& name : keys.modifiers) {
        const std::optional<uint16_t> bit = modifier_mask(map, name);
        if (!bit || *bit == 0) return cannot_register(shortcut, "unknown modifier " + name);
        state->modifiers |= *bit;
    }
    const KeySym keysym = XStringToKeysym(keys.key.c_str());
    if (keysym != NoSymbol) state->keycodes = map.keycodes(static_cast<xcb_keysym_t>(keysym));
    // Covers both a name X does not know and a key this keyboard lacks.
    if (state->keycodes.empty()) return cannot_register(shortcut, "no such key on this keyboard");
    const std::vector<uint16_t> combinations = lock_combinations(map);
    for (uint16_t combination : combinations) state->ignored |= combination;

    // The keyboard freezes at a press (keyboard mode Sync) until the thread
    // has grabbed it: no key typed after the shortcut slips past.
    std::vector<xcb_void_cookie_t> cookies;
    // A key grab matches one exact set of modifiers, so each lock combination needs its own: one
    // keycode with four combinations makes four grabs.
    for (uint8_t keycode : state->keycodes)
        for (uint16_t combination : combinations)
            cookies.push_back(xcb_grab_key_checked(state->connection, 0, state->root,
                                                   static_cast<uint16_t>(state->modifiers | combination), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    bool refused = false;
    // Goes on after a refusal so that each error is collected and freed. A single refused
    // combination fails the whole shortcut, since it would otherwise work only under some lock
    // states.
    for (xcb_void_cookie_t cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(state->connection, cookie)) {
            refused = true;
            free(error);
        }
    if (refused) return cannot_register(shortcut, "another program may hold it");

    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) return cannot_register(shortcut, "no event descriptor");
    // Started last, when nothing can fail any more and the unlocked fields are final. The lambda's
    // shared pointer keeps the State alive while run uses it.
    state->thread = std::thread([state] { state->run(); });
    return std::unique_ptr<GlobalShortcut>(new GlobalShortcut(state));
}

// Stop is set before the poke, and the join makes sure the thread is done with the connection
// before this object lets go of the State.
GlobalShortcut::~GlobalShortcut() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->poke();
    if (m_state->thread.joinable()) m_state->thread.join();
}

void GlobalShortcut::set_window_shown(bool shown) {
    std::lock_guard lock(m_state->mutex);
    // No poke is needed: the thread reads this only when the shortcut is pressed.
    m_state->window_shown = shown;
}

std::vector<CapturedKey> GlobalShortcut::release_keys() {
    std::unique_lock lock(m_state->mutex);
    // The thread answers even when no capture is running, so keys from a capture that ended at its
    // deadline are returned too.
    const uint64_t ticket = ++m_state->release_asked;
    lock.unlock();
    m_state->poke();
    lock.lock();
    // Waits at most release_wait; if no answer comes in time, the caller gets the keys recorded so
    // far.
    m_state->released.wait_until(lock, Clock::now() + m_state->options.release_wait,
                                 [&] { return m_state->release_done >= ticket || m_state->stop; });
    std::vector<CapturedKey> keys = std::move(m_state->keys);
    // A moved-from vector has no promised content, so it is emptied explicitly. Clearing held as
    // well means that a key still down now will not have its later release recorded.
    m_state->keys.clear();
    m_state->held.clear();
    return keys;
}

} // namespace kelo::shell
