/*
 * Reads the state, process group and start time of a process from its /proc stat text.
 * process_start reads the text into a fixed buffer and parse_process_stat picks the three fields;
 * a missing process, a failed open or an unexpected form gives an empty answer rather than an
 * error.
 */
#include "platform/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"

namespace kelo {

namespace {

// The state is field 3, the group field 5 and the start field 22; all come
// after the command name, which is in parentheses and may itself hold blanks
// and ")".
constexpr size_t k_fields_after_state_to_group = 2;
// Counted with the state as 0: field 22 minus field 3 is 19.
constexpr size_t k_fields_after_state_to_start = 19;

std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checked before multiplying, so the value cannot wrap: after 1844674407370955161 a digit
        // 5 gives UINT64_MAX and passes, a digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<ProcessStart> parse_process_stat(std::string_view stat) {
    // The last parenthesis ends the name: "7 (a) b) S 1 7" is cut after "b)", so "S" comes first.
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> fields = split_white_space(stat.substr(close + 1));
    if (fields.size() <= k_fields_after_state_to_start || fields[0].size() != 1) return std::nullopt;
    const std::optional<uint64_t> ticks = decimal(fields[k_fields_after_state_to_start]);
    const std::optional<uint64_t> group = decimal(fields[k_fields_after_state_to_group]);
    // pid_t is a signed 32-bit number here, so a larger group would not survive the cast.
    if (!ticks || !group || *group > INT32_MAX) return std::nullopt;
    return ProcessStart{.ticks = *ticks, .ended = fields[0] == "Z" || fields[0] == "X", .group = static_cast<pid_t>(*group)};
}

std::optional<ProcessStart> process_start(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // One line of a few hundred bytes; the command name is at most 64.
    char buffer[1024];
    size_t length = 0;
    while (length < sizeof buffer) {
        const ssize_t count = ::read(fd, buffer + length, sizeof buffer - length);
        if (count > 0) length += static_cast<size_t>(count);
        else if (count == 0 || errno != EINTR) break;
    }
    ::close(fd);
    return parse_process_stat(std::string_view(buffer, length));
}

uint64_t own_process_start_ticks() {
    // Stays 0 for the whole run when this one read fails.
    static const uint64_t ticks = process_start(::getpid()).value_or(ProcessStart{}).ticks;
    return ticks;
}

} // namespace kelo
