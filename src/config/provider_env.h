// Provider variables: the process environment first, then the data folder's
// `.env` (NAME=value lines, read only, never written by the program).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// The value of `name` in `.env` content: the first line that, trimmed, starts
// with "name=" and has a non-empty value after trimming and stripping the
// surrounding double, then single, quotes. No comments, no "export".
std::optional<std::string> find_dotenv_value(std::string_view content, std::string_view name);

// The pure rule behind env_or_dotenv: an environment value that is valid
// UTF-8 and not blank wins (trimmed); else the `.env` content is consulted.
std::optional<std::string> resolve_env_or_dotenv(std::string_view name,
                                                 std::optional<std::string_view> environment_value,
                                                 std::optional<std::string_view> dotenv_content);

// The content of the data folder's `.env`, when it can be read as UTF-8 text.
std::optional<std::string> read_dotenv();

// resolve_env_or_dotenv over the live environment and `.env`, read afresh.
std::optional<std::string> env_or_dotenv(std::string_view name);

} // namespace kelo
