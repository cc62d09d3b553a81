// Shell command prefixes the user approved on a confirmation card, so later
// commands with the same prefix run without asking again. They live in
// `exec-approved-prefixes.json` (a pretty-printed JSON array of texts in
// ascending byte order); nothing is cached, every call reads the file anew.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// White-space runs become single blanks, then ';' and white space are
// stripped from both ends: "  ls   -la ;" becomes "ls -la".
std::string canonical_command(std::string_view command);

// The prefix an approval is stored under: one of the verification commands
// ("git status", "npm test", ...) matched without letter case, else the
// first three words of the canonical command as written. Empty for an empty
// command.
std::string command_prefix(std::string_view command);

// The file under `home` (HOME, when set and UTF-8; an empty one gives a
// relative path), else under the system's temporary folder. There, where
// every user may create folders, its folder counts only while it is
// private to us (platform/paths.h): otherwise nothing is read or recorded,
// so no other user can plant approvals.
std::string approved_prefixes_path_for(std::optional<std::string_view> home);
// The same for the process environment.
std::string approved_prefixes_path();

// The approved entries; empty for a missing, unreadable or malformed file.
std::set<std::string> load_approved_prefixes();

// True when the command's prefix is not empty and approved, byte for byte.
bool has_approved_prefix(std::string_view command);

// Adds the command's prefix to the file (an empty prefix changes nothing),
// reading and rewriting it under its file lock. The error is the file
// system's or the lock's.
Result<void> record_approved_prefix(std::string_view command);

// The same file holds whole approved texts (the exec policy's chains): an
// exact entry, and adding one (an empty text changes nothing).
bool has_approved_text(std::string_view text);
Result<void> record_approved_text(std::string_view text);

} // namespace kelo
