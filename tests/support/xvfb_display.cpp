/*
 * Runs a private X server and lets a test look at and act on the windows in it. The constructor
 * starts Xvfb, learns the display number through a pipe and returns only once a probe client has
 * connected; the other methods rely on the process id and display name it leaves behind. Window
 * search, geometry and focus go through the xdotool program, while pixel counting and closing open
 * a short X connection of their own. Windows are passed around as the decimal id strings xdotool
 * prints. Waiting is done by polling in eventually().
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "platform/process_run.h"

// Last: Xlib defines names such as None and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Handed to posix_spawnp so that Xvfb starts with the test's own environment.
extern char** environ;

namespace kelo::testing {

namespace {

// The descriptor Xvfb writes its display number to.
constexpr int display_fd = 3;

// Reads until a newline, since the number may arrive in pieces: "9" and then "9\n" give "99". The
// result is empty on a timeout, an error or an end of file before the newline.
std::string read_display_number(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps the timeout given to poll positive; a negative one would wait without end.
        if (left.count() <= 0) return {};
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
        char buffer[32];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) return {};
        text.append(buffer, static_cast<size_t>(count));
    }
    return std::string(trim(text));
}

} // namespace

// The destructor does not run when a constructor throws, so each failing path below closes its
// descriptors and reaps the server itself.
XvfbDisplay::XvfbDisplay(std::chrono::milliseconds limit) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs the test starts; a stray copy of the
    // write end would hide the end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("xvfb: no pipe");
    // dup2 onto itself would keep close-on-exec: move the write end out of the way.
    const int write_end = ::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, display_fd + 1);
    ::close(pipe_fds[1]);
    pipe_fds[1] = write_end;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 lacks close-on-exec, so this is the descriptor Xvfb keeps. If the
    // parent's read end happens to be 3, it is replaced in the child only.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], display_fd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(k_screen_width) + "x" + std::to_string(k_screen_height) + "x24";
    const std::string fd_text = std::to_string(display_fd);
    // -noreset: when its last client leaves, an X server resets, and a client
    // that connects during the reset is refused. The probe below is such a
    // last client, and the program started next was refused about once in a
    // thousand starts on a loaded machine ("cannot open the X11 display").
    const char* argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
                          "-nolisten", "tcp", "-noreset", nullptr};
    // Returns an error number instead of setting errno, and looks Xvfb up in PATH.
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("xvfb: cannot start Xvfb");
    }
    // With the parent's write end closed above, an Xvfb that ends early gives an end of file here
    // instead of a wait for the full limit.
    const std::string number = read_display_number(pipe_fds[0], limit);
    ::close(pipe_fds[0]);
    if (number.empty()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("xvfb: no display number in time");
    }
    m_name = ":" + number;
    // The number comes once the server listens; a client is let in only a
    // moment later on a loaded machine, and a program that cannot open the
    // display gives up at once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit starts afresh for this loop, so the constructor as a whole can take about twice
    // `limit`.
    while (true) {
        if (Display* x = XOpenDisplay(m_name.c_str())) {
            XCloseDisplay(x);
            return;
        }
        // A match means the ended server has just been reaped, so this path needs no kill or
        // second wait.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) throw std::runtime_error("xvfb: the server ended at start");
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            throw std::runtime_error("xvfb: the display " + m_name + " let no client in");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

XvfbDisplay::~XvfbDisplay() {
    // SIGTERM lets the server remove its lock file and socket.
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

// None stands for a failed start, a run past ten seconds and a non-zero exit alike; callers cannot
// tell them apart.
std::optional<std::string> XvfbDisplay::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Result<ProcessResult> run = run_process({
        .spawn = {.argv = argv, .environment = {{.name = "DISPLAY", .value = m_name}}},
        .time_limit = std::chrono::seconds(10),
    });
    if (!run || !run->success()) return std::nullopt;
    return run->standard_output;
}

std::vector<std::string> XvfbDisplay::windows_named(const std::string& title, bool visible_only) const {
    std::vector<std::string> arguments{"search"};
    if (visible_only) arguments.push_back("--onlyvisible");
    // xdotool reads the name as a regular expression. The anchors keep "Settings" from matching
    // "Settings - more", and special characters in the title act as a pattern.
    arguments.insert(arguments.end(), {"--name", "^" + title + "$"});
    std::vector<std::string> ids;
    // xdotool exits 1 when it finds nothing.
    if (const std::optional<std::string> output = xdotool(arguments))
        for (const std::string& line : split(*output, '\n'))
            if (!trim(line).empty()) ids.emplace_back(trim(line));
    if (!visible_only) return ids;
    // A mapped window outside the screen is not visible to anyone.
    std::erase_if(ids, [&](const std::string& id) {
        // A window whose geometry cannot be read, for example because it has closed since the
        // search, is dropped. One of width 200 at x = -200 ends at 0 and is off the screen; at x =
        // -199 one column still shows.
        const std::optional<Geometry> at = geometry(id);
        return !at || at->x + at->width <= 0 || at->y + at->height <= 0 || at->x >= k_screen_width ||
               at->y >= k_screen_height;
    });
    return ids;
}

std::optional<std::string> XvfbDisplay::wait_for_window(const std::string& title, bool visible_only,
                                                        std::chrono::milliseconds limit) const {
    std::optional<std::string> found;
    eventually(
        [&] {
            const std::vector<std::string> ids = windows_named(title, visible_only);
            // With several matches the first one xdotool lists is taken.
            if (!ids.empty()) found = ids.front();
            return found.has_value();
        },
        limit);
    return found;
}

std::optional<XvfbDisplay::Geometry> XvfbDisplay::geometry(const std::string& window) const {
    const std::optional<std::string> output = xdotool({"getwindowgeometry", "--shell", window});
    if (!output) return std::nullopt;
    Geometry geometry;
    for (const std::string& line : split(*output, '\n')) {
        // --shell prints KEY=value lines: "WIDTH=640" gives the key "WIDTH" and the value 640.
        // Keys not named below are ignored.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") geometry.x = value;
        if (key == "Y") geometry.y = value;
        if (key == "WIDTH") geometry.width = value;
        if (key == "HEIGHT") geometry.height = value;
    }
    return geometry;
}

std::optional<std::string> XvfbDisplay::focused_window() const {
    const std::optional<std::string> output = xdotool({"getwindowfocus"});
    if (!output) return std::nullopt;
    // Without its newline the id can be compared with those from windows_named.
    return std::string(trim(*output));
}

int XvfbDisplay::pixels_near(const std::string& window, uint32_t colour, int tolerance) const {
    const std::optional<Geometry> at = geometry(window);
    if (!at) return 0;
    // The window is clipped to the screen because XGetImage fails for an area reaching outside the
    // root window. At x = -10 with width 100, columns 0 to 89 are read.
    const int x0 = std::max(0, at->x);
    const int y0 = std::max(0, at->y);
    const int x1 = std::min(k_screen_width, at->x + at->width);
    const int y1 = std::min(k_screen_height, at->y + at->height);
    if (x1 <= x0 || y1 <= y0) return 0;
    Display* x = XOpenDisplay(m_name.c_str());
    if (!x) return 0;
    // Taken from the root window, so it holds what the screen shows there, including other windows
    // lying on top.
    XImage* image = XGetImage(x, DefaultRootWindow(x), x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    int count = 0;
    if (image) {
        // Compares one 8-bit channel; shifts 16, 8 and 0 pick red, green and blue of 0xRRGGBB. The
        // casts to int come before the subtraction, which would wrap around in unsigned. For
        // colour 0x336699 and tolerance 2, red 0x31 passes and 0x30 does not.
        const auto near = [&](unsigned long pixel, int shift) {
            return std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((colour >> shift) & 0xff)) <=
                   tolerance;
        };
        for (int row = 0; row < image->height; ++row)
            for (int column = 0; column < image->width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, row);
                if (near(pixel, 16) && near(pixel, 8) && near(pixel, 0)) ++count;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(x);
    return count;
}

bool XvfbDisplay::close(const std::string& window) const {
    char* end = nullptr;
    const unsigned long long number = std::strtoull(window.c_str(), &end, 10);
    // The whole text must be a decimal number: "12x" is refused, and so is "0x1a", where parsing
    // stops at the x.
    if (window.empty() || *end != '\0') return false;
    const auto id = static_cast<Window>(number);
    Display* x = XOpenDisplay(m_name.c_str());
    if (!x) return false;
    // Asks the program to close the window itself, as a window manager's close button does, so its
    // own close handling runs; destroying the window from here would bypass that.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // True says the request was sent, not that the window has gone; a caller has to wait for that
    // separately.
    const bool sent = XSendEvent(x, id, False, NoEventMask, &event) != 0;
    XFlush(x);
    XCloseDisplay(x);
    return sent;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep. The call can outlast the limit by one sleep and the time the
// condition takes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace kelo::testing
