// What the commands Kelo runs for the agent start with (run_shell and the
// code tools' test runs): the folder, and Kelo's environment with PATH as
// augmented_path(), PWD that folder, and none of the variables Kelo reads
// provider keys from. The exec policy reads a command's words against the
// same environment. Programs the user starts through a card (outside
// agents, applications) are not started this way.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "runtime_kernel/shell_words.h"

namespace kelo {

// Where run_shell's commands run: the workspace root, canonical when it
// resolves.
std::string command_folder();

// The changes to Kelo's environment for a command run in `folder`.
std::vector<EnvironmentChange> command_environment(const std::string& folder);

// What the shell of a run_shell command starts with, read from this process.
ShellStart command_shell_start();

} // namespace kelo
