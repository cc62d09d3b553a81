// The rule-based exec policy for shell command lines: from the text alone
// (and the user's approvals) a command is allowed, denied or asked about.
// It calls no model, starts nothing and, but for approve_command, writes
// nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kelo {

enum class Verdict { Allow, Deny, Ask };

// "allow", "deny" or "ask".
std::string_view verdict_word(Verdict verdict);

struct ShellWords {
    // Every word, in order; words are never empty.
    std::vector<std::string> words;
    // The simple commands that hold at least one word, each its words.
    std::vector<std::vector<std::string>> commands;
    // Several simple commands, or a command or process substitution.
    bool chained = false;
};

// Splits a canonical command the way the policy reads it: blanks end words,
// ';' '|' '&' separate commands, quotes and backslashes keep characters in a
// word, '>' '>>' '&>' are words of their own. Inside apostrophes a backslash
// is an ordinary character, as it is for the shell.
ShellWords shell_words(std::string_view canonical);

struct ProgramWord {
    // The lower-cased name after the last '/', none when no word is left.
    std::optional<std::string> program;
    std::vector<std::string> arguments;
    // The program came after a `sudo`.
    bool under_sudo = false;
    // An `env` in front set variables for it.
    bool env_assignments = false;
};

// Skips a leading `env` with its assignments, then one `sudo`.
ProgramWord program_word(const std::vector<std::string>& words);

// True when the words redirect output to a file, or their program changes
// files or the system, or runs something else, with these arguments.
bool changes_local_state(const std::vector<std::string>& words);

// The verdict on one command line as received. Never fails; an empty
// command is denied.
Verdict classify_command(std::string_view command);

// True when the user approved this command before: a chain, or a command
// that redirects, changes local state or uploads files, by its whole
// (canonical) text; any other command by its prefix.
bool is_command_approved(std::string_view command);

// Records the approval that is_command_approved looks for. The error is the
// file system's.
Result<void> approve_command(std::string_view command);

} // namespace kelo
