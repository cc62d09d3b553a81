// Opening things with the desktop's own programs: a file, folder or address
// through xdg-open, an installed application through gtk-launch and its
// desktop entry (platform/desktop_entries.h finds it). Each waits only for
// the opener itself, never for what it opened, and at most for its limit.
#pragma once

#include <chrono>
#include <string_view>

#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

inline constexpr std::chrono::milliseconds k_open_time_limit{10'000};

struct OpenOptions {
    // An opener still running then is stopped with its whole process group,
    // and the open is an error.
    std::chrono::milliseconds time_limit = k_open_time_limit;
    // The caller's turn: raising it stops the opener the same way.
    const CancelToken* cancel = nullptr;
};

// Asks xdg-open to open a file, folder or URL, the target as one argument;
// the outcome code (0 = opened, 128 + the signal number when xdg-open was
// killed), or an error with the system's text when xdg-open cannot be
// started, or when the limit or the token ended it.
Result<int> shell_open(std::string_view target, const OpenOptions& options = {});

// Starts the application of the desktop entry `entry_id` ("org.gnome.Maps.desktop")
// with `gtk-launch <entry_id>`, the id as one argument; the outcome as for
// shell_open.
Result<int> launch_desktop_entry(std::string_view entry_id, const OpenOptions& options = {});

} // namespace kelo
