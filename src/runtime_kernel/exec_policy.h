// The rule-based exec policy for shell command lines: from the text (the
// commands the shell will make of it) and the user's approvals a command is
// allowed, denied or asked about. Only what it has read whole is allowed: a
// program with a table (program_tables) whose every word has its place
// there. A word the shell would rewrite beyond its knowing, an assignment in
// front of the program, a program named by a path that is not the system's
// own, a redirection but from a file all get a card, and so do words that
// name a place that holds secrets (secret_words) and any command where it
// could not run confined (confined_command): what it allows runs there. It
// calls no model, starts nothing but the one bubblewrap check of the run
// and, but for approve_command, writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "runtime_kernel/shell_words.h"

namespace kelo {

enum class Verdict { Allow, Deny, Ask };

// "allow", "deny" or "ask".
std::string_view verdict_word(Verdict verdict);

struct ProgramWord {
    // The lower-cased name after the last '/', none when no word is left.
    std::optional<std::string> program;
    std::vector<std::string> arguments;
    // The program came after a `sudo`.
    bool under_sudo = false;
    // Variables are set for it: assignment words in front of it, or
    // through an `env`.
    bool assignments = false;
    // The words that name what runs (an `env`, a `sudo`, the program), as
    // they stand.
    std::vector<std::string> runners;
    // Where the program word stands among the words; their count when there
    // is none.
    size_t at = 0;
};

// Skips a leading `env` with its assignments, then one `sudo`.
ProgramWord program_word(const ShellCommand& command);

// True when the command may change files or the system: it redirects
// (anything but input from a file), its program has a table and the words
// do not fit it, or its program changes state with these arguments
// (program_rules).
bool changes_local_state(const ShellCommand& command);

// The verdict on one command line as received. Never fails; an empty
// command is denied.
Verdict classify_command(std::string_view command);

// What an approval of this command is kept and found under: for a chain
// the canonical text of each line, for a command that changes local state
// or holds words the policy cannot know its whole canonical text (one more
// path, redirection or option is another command), for any other its
// prefix (command_prefix).
std::string approval_key(std::string_view command);

// True when the user approved this command before (its approval_key).
bool is_command_approved(std::string_view command);

// Records the approval that is_command_approved looks for. The error is the
// file system's.
Result<void> approve_command(std::string_view command);

} // namespace kelo
