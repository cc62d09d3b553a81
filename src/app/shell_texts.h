// The fixed texts of the window shell: what the page gets back from its
// commands and what start-up prints when it cannot go on.
#pragma once

#include <string_view>

namespace kelo::shell_texts {

// capture_screen's rejection on this edition.
inline constexpr std::string_view capture_unsupported = "截图 OCR 当前仅支持 macOS; Windows 版会在后续接入系统截图/OCR。";
// The rejection of a command name the page commands do not know ("{}": the name).
inline constexpr std::string_view command_not_found = "Command {} not found";
// An argument that cannot be read: the key, the command and the reason.
inline constexpr std::string_view invalid_args = "invalid args `{}` for command `{}`: {}";
// The reason for a missing key: the command and the key.
inline constexpr std::string_view missing_key = "command {} missing required key {}";
// The start of the one line start-up prints before it gives up.
inline constexpr std::string_view startup_failed = "启动 Kelo 失败";

} // namespace kelo::shell_texts
