// The fixed answers of the built-in file, open, memory and system tools.
// "{}" marks a slot, filled in order (fill_slots); the model reads them as
// tool results, so every character counts.
#pragma once

#include <string_view>

namespace kelo::router_texts {

// The refusal of a path that is not absolute; nothing was touched.
extern const std::string_view path_invalid;
// The path (as read, or its tail) and the system's error text.
extern const std::string_view cannot_read;
// The path, the number of names and the names, one a line.
extern const std::string_view folder_listing;
// The path.
extern const std::string_view folder_empty;
extern const std::string_view file_empty;
// Follows the first 8000 characters of a longer file.
extern const std::string_view truncation_mark;
extern const std::string_view dir_invalid;
extern const std::string_view keyword_missing;
extern const std::string_view query_missing;
// The root as given.
extern const std::string_view search_root_missing;
// The number of hits and their paths, one a line.
extern const std::string_view search_found;
// The root and the keyword as given.
extern const std::string_view search_not_found;
// The error text of describe_path.
extern const std::string_view open_undescribed;
// The path, name or URL the opener failed on.
extern const std::string_view open_failed;
// The path's tail and its description.
extern const std::string_view opened_path;
extern const std::string_view app_name_invalid;
// The name or URL, then handed_to_system or a front-tab word.
extern const std::string_view opened;
extern const std::string_view handed_to_system;
extern const std::string_view url_invalid;
// The front tab shows the URL.
extern const std::string_view url_verified;
// A browser answered with another URL.
extern const std::string_view url_not_seen;
// No running browser answered.
extern const std::string_view browser_unreadable;
extern const std::string_view note_missing;
// The error text of the append.
extern const std::string_view note_failed;
// The note.
extern const std::string_view note_verified;
// The note.
extern const std::string_view note_unverified;
// The system's error text.
extern const std::string_view memory_folder_failed;
// The system's error text.
extern const std::string_view memory_open_failed;
// The system's error text.
extern const std::string_view memory_write_failed;
// One note as appended to memory.md.
extern const std::string_view memory_record;
// One note as a trimmed line of memory.md reads back.
extern const std::string_view memory_line;
// The answers of the system tools this edition lacks.
extern const std::string_view note_unsupported;
extern const std::string_view reminder_unsupported;
extern const std::string_view volume_unsupported;
extern const std::string_view appearance_unsupported;
extern const std::string_view battery_unsupported;

} // namespace kelo::router_texts
