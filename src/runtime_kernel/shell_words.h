// The commands `sh` will run, read from a command line before it runs: for
// each simple command its assignments, the words it hands the program and
// its redirections, with quotes and backslashes as dash reads them, '~' and
// plain variables replaced by what the shell will find, and a mark wherever
// the shell would rewrite a word in a way nobody can know beforehand.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// What the command's shell starts with.
struct ShellStart {
    // A variable of the environment it is given; none for one it lacks.
    std::function<std::optional<std::string>(std::string_view name)> variable;
    // The folder it starts in, which it sets as PWD.
    std::string folder;
};

// A file name pattern among a command's words.
struct PatternWord {
    // Into the command's `words`.
    size_t index = 0;
    // Every name it may become begins with the word's text up to its first
    // pattern character, a text that is not empty and does not begin with
    // '-': it can never become an option.
    bool fixed = false;

    bool operator==(const PatternWord&) const = default;
};

struct Redirection {
    // The operator with the descriptor number written before it: ">",
    // "2>>", ">&", "<", "<<", "<>", "&>", ...
    std::string op;
    // The word after it; empty when none follows.
    std::string target;

    bool operator==(const Redirection&) const = default;
};

struct ShellCommand {
    // NAME=value words before the program, which the shell sets for it.
    std::vector<std::string> assignments;
    // The program and its arguments. A word is empty only where quotes made
    // it so ("" or "$EMPTY"); an unquoted expansion that comes to nothing is
    // no word, as for the shell.
    std::vector<std::string> words;
    std::vector<Redirection> redirections;
    std::vector<PatternWord> patterns;
};

struct ShellWords {
    // The simple commands that hold anything, in order.
    std::vector<ShellCommand> commands;
    // Several simple commands, or a command or process substitution.
    bool chained = false;
    // Some word is not known before the shell runs: an expansion with an
    // operator, a special or positional parameter, $IFS, a variable the
    // shell will not have or whose name speaks of a secret, an unquoted
    // value that would split or match files, braces that bash would expand,
    // '~' of a named user, bash's $'...' and $"...".
    bool unreadable = false;
};

// Splits a canonical command the way the shell reads it: blanks end words,
// ';' '|' '&' separate commands, quotes and backslashes keep characters in
// a word, '<' and '>' start redirections, '#' at the start of a word starts
// a comment. Inside apostrophes a backslash is an ordinary character and
// inside double quotes it escapes only $ ` " and \, as for the shell.
ShellWords shell_words(std::string_view canonical, const ShellStart& start);

// True for a variable name that speaks of a secret (KEY, TOKEN, SECRET or
// PASSWORD in any letter case): its value must not leave by a plain fetch.
bool names_a_secret(std::string_view name);

} // namespace kelo
