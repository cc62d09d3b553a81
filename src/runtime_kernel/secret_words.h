// Whether a command's words name a secret location (platform/
// secret_locations, as a confined command has them hidden): such a command
// gets a card, so the user sees what it reaches for instead of a confined
// failure. Read from the words the shell hands the program ('~' and $HOME
// already read), with links followed. What words cannot show (patterns,
// recursive reads, /proc) the confinement catches.
#pragma once

#include <cstddef>
#include <string>

#include "runtime_kernel/shell_words.h"

namespace kelo {

// Every candidate path is looked at: each word from `first` on and each
// redirection's target, the part of a word after each '=', ':', ',' or
// '@', and each part from a '/' on ("-f/home/u/.ssh/id"), relative ones
// against `folder` and "~/..." against the home folder. Past 1024
// candidates it answers true: nobody can see such a command through.
bool names_secret_location(const ShellCommand& command, size_t first, const std::string& folder);

} // namespace kelo
