// How a program reads its words, as a table: the options it may be given
// without a card and how each takes its value, its subcommands, what its
// operands may be and where file name patterns may stand. A word the table
// cannot place (an option it does not list, a value or operand its check
// refuses, a subcommand it lacks) makes the words not fit, and the command
// gets a card. The tables themselves are in program_tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

enum class Takes : uint8_t {
    // A flag.
    Nothing,
    // The rest of the word ("-k2", "--key=2"), else the next word whatever
    // it is, "--" included.
    Value,
    // Only in the same word ("-n5", "--color=always"); the next word is
    // never its value.
    Glued,
    // Like Value, but as the last word it takes none (git's --contains).
    NextUnlessLast,
    // Like Value, but the next word only when it does not begin with '-'
    // (cargo's --test [NAME]).
    NextUnlessOption,
};

using TextCheck = bool (*)(std::string_view text);

struct Option {
    // "-x"; 0 when it has no short form.
    char letter = 0;
    // The long name without its dashes ("--name", or "-name" for programs
    // of single-dash words); empty when it has none.
    std::string_view name = {};
    Takes takes = Takes::Nothing;
    // What its value may be; null: anything.
    TextCheck value_ok = nullptr;
};

constexpr Option flag(char letter, std::string_view name = {}) { return {letter, name, Takes::Nothing}; }
constexpr Option flag(std::string_view name) { return {0, name, Takes::Nothing}; }
constexpr Option valued(char letter, std::string_view name = {}, TextCheck check = nullptr) {
    return {letter, name, Takes::Value, check};
}
constexpr Option valued(std::string_view name, TextCheck check = nullptr) { return {0, name, Takes::Value, check}; }
constexpr Option glued(char letter, std::string_view name = {}) { return {letter, name, Takes::Glued}; }
constexpr Option glued(std::string_view name) { return {0, name, Takes::Glued}; }

// What one level of a command gave, for its check.
struct Reading {
    std::vector<std::string_view> operands;
    std::vector<const Option*> options;

    // An option of that long name (or that letter, for one character) was given.
    bool saw(std::string_view name) const;
};

struct Command;

// The words of a program, or of one of its subcommands.
struct Level {
    std::span<const Option> options = {};
    // When not empty, the first operand must name one of them; the words
    // after it are that command's.
    std::span<const Command> commands = {};
    bool command_required = false;
    // What each operand may be; null: anything.
    TextCheck operand_ok = nullptr;
    // What the words must come to together when they end at this level
    // (no command named); null: anything.
    bool (*check)(const Reading&) = nullptr;
    // "-5" is a count ("head -5", "git log -3").
    bool counts = false;
    // The words after "--" are handed on to what it runs (a test binary,
    // a package script).
    bool hands_on_after_end = false;
};

struct Command {
    std::string_view name;
    Level level;
};

enum class Syntax : uint8_t {
    // GNU getopt_long: clusters ("-so"), glued values, "--name=value",
    // options after operands, "--" ending the options unless it is a value.
    // Long options count only whole: an abbreviation asks.
    Getopt,
    // curl: the same, but a long option never carries "=value", and neither
    // "--" nor "-" is a fetch.
    Curl,
    // Whole words of one dash ("-name" for find); each value is the next word.
    SingleDash,
    // Every word is an operand (echo).
    Free,
};

// Where file name patterns may stand.
enum class Patterns : uint8_t {
    // Anywhere after the program: no option of this program writes, runs
    // or sends, so whatever names a pattern becomes are harmless.
    Anywhere,
    // As operands only: after "--" any, before it only those whose every
    // name begins with a fixed text that is no option.
    FixedOperands,
    Never,
};

struct ProgramGrammar {
    std::string_view name;
    Syntax syntax = Syntax::Getopt;
    Patterns patterns = Patterns::Never;
    Level level;
    // When set, the first word must pass it.
    TextCheck first_word_ok = nullptr;
};

enum class PatternKind : uint8_t {
    None,
    // Every name it may become begins with a fixed text that is no option.
    Fixed,
    // It may become anything, an option too.
    Open,
};

struct Argument {
    std::string_view text;
    PatternKind pattern = PatternKind::None;
};

// True when every argument has its place in the program's table.
bool fits_grammar(const ProgramGrammar& grammar, std::span<const Argument> arguments);

// The same for arguments that hold no pattern.
bool fits_grammar(const ProgramGrammar& grammar, const std::vector<std::string>& arguments);

} // namespace kelo
