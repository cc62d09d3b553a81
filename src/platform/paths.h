// The home folder and the data folder `.kelo`, by the two home rules:
// settings, memory.md and deliveries.jsonl follow `home_dir` (HOME, else
// USERPROFILE); every other data file follows HOME alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kelo {

// The value when it is valid UTF-8 and not blank after trimming (returned untrimmed).
std::optional<std::string> usable_home_value(std::optional<std::string_view> value);
std::optional<std::string> resolve_home(std::optional<std::string_view> home,
                                        std::optional<std::string_view> user_profile);

// HOME, else USERPROFILE; none when both are unset or blank.
std::optional<std::string> home_dir();
// HOME alone when it is set and not empty.
std::optional<std::string> home_env();

// home_dir() (or "") + "/.kelo": apis.json, agent.json, .env, memory.md, deliveries.jsonl.
std::string settings_data_dir();
// HOME (or "") + "/.kelo": sessions, traces, task state, hooks, MCP files.
std::string data_dir();
// data_dir() + "/" + name.
std::string data_file(std::string_view name);
std::string settings_file(std::string_view name);

// Creates a folder and its missing parents. The data folder `.kelo` itself is
// created 0700 (it holds keys and conversations); everything else 0755.
Result<void> create_folder(const std::string& folder);

// The system's temporary folder: TMPDIR and its kin when they name a
// folder, else "/tmp".
std::string system_temp_folder();

// True when the path is a folder itself (no link) that belongs to us and
// that neither group nor others may write to: a folder in a shared place
// that no other user can have planted files in.
bool is_private_folder(const std::string& path);

// A process environment variable, when set.
std::optional<std::string> env_value(const char* name);

// The folder of the running program's executable; none when the system
// cannot tell.
std::optional<std::string> executable_dir();

} // namespace kelo
