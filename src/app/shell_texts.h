// The fixed texts of the window shell: what the page gets back from its
// commands and what start-up prints when it cannot go on.
#pragma once

#include <string_view>

namespace kelo::shell_texts {

// capture_screen's rejection on this edition.
extern const std::string_view capture_unsupported;
// The rejection of a command name the page commands do not know ("{}": the name).
extern const std::string_view command_not_found;
// An argument that cannot be read: the key, the command and the reason.
extern const std::string_view invalid_args;
// The reason for a missing key: the command and the key.
extern const std::string_view missing_key;
// The start of the one line start-up prints before it gives up.
extern const std::string_view startup_failed;
// The page event of a notice in the conversation, and the notice that a kind
// of record is not being saved: the record's file, then the error.
extern const std::string_view notice_event;
extern const std::string_view records_unsaved;
// Why commands cannot run confined here, told once.
extern const std::string_view confinement_unavailable;

} // namespace kelo::shell_texts
