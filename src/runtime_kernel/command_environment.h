// What the commands Kelo runs for the agent start with (run_shell and the
// code tools' test runs): the folder, and one of two environments. A
// confined command (one that runs without a card) gets the small
// environment (platform/small_environment, without the desktop session's
// variables) with PATH as augmented_path(), PWD that folder, and TMPDIR,
// TMP and TEMP its private temporary folder: no provider key, no other
// variable of the user's. A command the user confirmed gets Kelo's
// environment less the provider key variables, with the same PATH and PWD.
// The exec policy reads a command's words against the confined one.
// Programs the user starts through a card (outside agents, applications)
// are not started this way.
#pragma once

#include <string>
#include <vector>

#include "platform/process_spawn.h"
#include "runtime_kernel/shell_words.h"

namespace kelo {

// Where run_shell's commands run: the workspace root, canonical when it
// resolves.
std::string command_folder();

// The changes to Kelo's environment for a confirmed command run in `folder`
// (for EnvironmentBase::Inherit).
std::vector<EnvironmentChange> command_environment(const std::string& folder);

// The whole environment of a confined command run in `folder` (for
// EnvironmentBase::Empty).
std::vector<EnvironmentChange> confined_environment(const std::string& folder);

// What the shell of a run_shell command starts with, read from this
// process as a confined command gets it.
ShellStart command_shell_start();

} // namespace kelo
