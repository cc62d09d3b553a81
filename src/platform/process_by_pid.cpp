#include "platform/process_by_pid.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kelo {

bool send_stop_signal(pid_t pid, StopSignal signal) {
    if (pid <= 0) return false;
    return ::kill(pid, signal == StopSignal::kill ? SIGKILL : SIGTERM) == 0;
}

bool process_environment_contains(pid_t pid, std::string_view entry) {
    if (pid <= 0) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    std::string content;
    char buffer[4096];
    bool complete = true;
    while (true) {
        const ssize_t count = ::read(file, buffer, sizeof buffer);
        if (count > 0) content.append(buffer, static_cast<size_t>(count));
        else if (count == 0) break;
        else if (errno != EINTR) {
            complete = false;
            break;
        }
    }
    ::close(file);
    if (!complete) return false;
    // NUL-separated "NAME=value" entries.
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\0', start);
        if (end == std::string::npos) end = content.size();
        if (std::string_view(content).substr(start, end - start) == entry) return true;
        start = end + 1;
    }
    return false;
}

} // namespace kelo
