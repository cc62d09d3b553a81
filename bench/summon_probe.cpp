// Times what a user sees of the window on an X display: when the page is on
// screen. "On screen" means the window is viewable and the screen shows at
// least 200 pixels of the page's send button (#7d6cf0) inside it, read
// straight from the screen (XGetImage on the root window) every 2 ms.
//
//   kelo_bench_summon_probe start PROGRAM [ARGS...]
//       starts PROGRAM and prints the milliseconds from exec to the page on
//       screen; for Kelo, Alt+Space is pressed once the window exists and
//       has held still for GRACE_MS (default 300) so that the shortcut is
//       registered. PROBE_LABEL, when set, prefixes the figure's name.
//   kelo_bench_summon_probe summon PROGRAM [ARGS...]
//       starts PROGRAM, waits WAIT_MS (default 4000) after its window
//       exists, then presses Alt+Space, times it to the page on screen,
//       hides the window with Alt+Space and, HIDDEN_MS (default 500) later,
//       does it once more; prints both.
//
// The key presses go through XTEST, so the clock starts at the press.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int env_int(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::optional<Window> find_named(Display* display, Window parent, const char* title) {
    Window root = 0;
    Window parent_out = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &parent_out, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
        if (!found) found = find_named(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window's rectangle on the root, when it is viewable (on the screen or off it).
std::optional<Rect> viewable_rect(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    if (attributes.map_state != IsViewable) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return Rect{x, y, attributes.width, attributes.height};
}

// The part of the window the screen shows, when any.
std::optional<Rect> on_screen(Display* display, Window window) {
    const std::optional<Rect> rect = viewable_rect(display, window);
    if (!rect) return std::nullopt;
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    const int x0 = std::max(0, rect->x);
    const int y0 = std::max(0, rect->y);
    const int x1 = std::min(screen_width, rect->x + rect->width);
    const int y1 = std::min(screen_height, rect->y + rect->height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool page_on_screen(Display* display, Window window) {
    const std::optional<Rect> shown = on_screen(display, window);
    if (!shown) return false;
    const int x0 = shown->x;
    const int y0 = shown->y;
    const int x1 = shown->x + shown->width;
    const int y1 = shown->y + shown->height;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!image) return false;
    int matches = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const int red = static_cast<int>((pixel >> 16) & 0xff);
            const int green = static_cast<int>((pixel >> 8) & 0xff);
            const int blue = static_cast<int>(pixel & 0xff);
            if (std::abs(red - 0x7d) < 14 && std::abs(green - 0x6c) < 14 && std::abs(blue - 0xf0) < 14) ++matches;
        }
    XDestroyImage(image);
    return matches >= 200;
}

void press_alt_space(Display* display) {
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode space = XKeysymToKeycode(display, XK_space);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, space, True, CurrentTime);
    XTestFakeKeyEvent(display, space, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XFlush(display);
}

// Polls `condition` every 2 ms; the milliseconds it took, or -1 after `limit_ms`.
template <typename Condition>
double wait_ms(Clock::time_point start, int limit_ms, Condition condition) {
    while (ms_since(start) < limit_ms) {
        if (condition()) return ms_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

pid_t start_program(char** argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

void stop_program(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Windows come and go while the tree is read: their errors are not ours.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: kelo_bench_summon_probe start|summon PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("no display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Clock::time_point exec_at = Clock::now();
    const pid_t pid = start_program(argv + 2);
    Window window = 0;
    const double found = wait_ms(exec_at, 60000, [&] {
        const std::optional<Window> named = find_named(display, DefaultRootWindow(display), "Kelo");
        if (named) window = *named;
        return named.has_value();
    });
    if (found < 0) {
        std::fputs("no window named Kelo\n", stderr);
        stop_program(pid);
        return 1;
    }
    int code = 0;
    if (mode == "start") {
        // A window that shows itself needs no key; Kelo's needs Alt+Space.
        std::this_thread::sleep_for(std::chrono::milliseconds(env_int("GRACE_MS", 300)));
        if (!on_screen(display, window)) press_alt_space(display);
        double painted = wait_ms(exec_at, 15000, [&] { return page_on_screen(display, window); });
        // A press before the shortcut was registered went nowhere.
        if (painted < 0 && !on_screen(display, window)) {
            press_alt_space(display);
            painted = wait_ms(exec_at, 60000, [&] { return page_on_screen(display, window); });
        }
        const char* label = std::getenv("PROBE_LABEL");
        std::printf("%s%sexec_to_page_ms %.1f\n", label ? label : "", label ? "_" : "", painted);
        code = painted < 0 ? 1 : 0;
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(env_int("WAIT_MS", 4000)));
        for (const char* name : {"first_summon_ms", "later_summon_ms"}) {
            const Clock::time_point pressed = Clock::now();
            press_alt_space(display);
            const double painted = wait_ms(pressed, 20000, [&] { return page_on_screen(display, window); });
            std::printf("%s %.1f\n", name, painted);
            if (painted < 0) code = 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            press_alt_space(display);
            wait_ms(Clock::now(), 5000, [&] { return !on_screen(display, window); });
            std::this_thread::sleep_for(std::chrono::milliseconds(env_int("HIDDEN_MS", 500)));
        }
    }
    std::fflush(stdout);
    stop_program(pid);
    XCloseDisplay(display);
    return code;
}
