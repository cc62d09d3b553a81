// The words `sh` will hand a program, read from a command line before it
// runs: quotes and backslashes as dash reads them, '~' and plain variables
// replaced by what the child's environment holds, and a mark wherever the
// shell would rewrite a word in a way nobody can know beforehand.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

struct ShellWords {
    // Every word, in order. A word is empty only where quotes made it so
    // ("" or "$EMPTY"); an unquoted expansion that comes to nothing is no
    // word, as for the shell.
    std::vector<std::string> words;
    // The simple commands that hold at least one word, each its words.
    std::vector<std::vector<std::string>> commands;
    // Several simple commands, or a command or process substitution.
    bool chained = false;
    // Some word is not known before the shell runs: an expansion with an
    // operator, a special or positional parameter, $IFS, a variable the
    // child may not have, an unquoted value that would split or match
    // files, a pattern that may match a name beginning with '-', braces
    // that bash would expand, '~' of a named user.
    bool unreadable = false;
    // Indexes into `words` of the file name patterns the policy accepts:
    // each may become several names, all beginning with the word's text up
    // to its first pattern character, a text that is not empty and does not
    // begin with '-'.
    std::vector<size_t> patterns;
};

// Splits a canonical command the way the policy reads it: blanks end words,
// ';' '|' '&' separate commands, quotes and backslashes keep characters in a
// word, '>' '>>' '&>' are words of their own. Inside apostrophes a backslash
// is an ordinary character and inside double quotes it escapes only
// $ ` " and \, as for the shell. Variables come from this process's
// environment, which every child gets (PATH as augmented_path()).
ShellWords shell_words(std::string_view canonical);

// A variable as the child's shell will see it; none for one it may not
// have or sets itself (IFS, PWD, PPID, ...).
std::optional<std::string> child_shell_variable(std::string_view name);

} // namespace kelo
