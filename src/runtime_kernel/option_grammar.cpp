/*
 * Decides whether a list of arguments fits a program's table; a word the table does not account
 * for makes the answer no. fits_grammar runs a Reader, whose read_level walks the words once,
 * sorts them into operands and options, and calls itself for a subcommand's own level. What a
 * level has seen collects in a Reading, which the level's check, if it has one, judges at the end.
 * The first word that does not fit ends the reading, and the result does not say which it was.
 */
#include "runtime_kernel/option_grammar.h"

#include <algorithm>

namespace kelo {

namespace {

// "-5" and "-20" are counts; "-" and "-5a" are not.
bool is_count(std::string_view word) {
    return word.size() > 1 && word[0] == '-' &&
           std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const Option* by_letter(std::span<const Option> options, char letter) {
    // Without this, a zero byte in a word would match an option whose letter is 0.
    if (letter == 0) return nullptr;
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const Option& option) { return option.letter == letter; });
    return found == options.end() ? nullptr : &*found;
}

const Option* by_name(std::span<const Option> options, std::string_view name) {
    // "--=x" yields an empty name, which must not match an option that has none. Names must match
    // in full, so an abbreviated long option is refused.
    if (name.empty()) return nullptr;
    const auto found =
        std::find_if(options.begin(), options.end(), [&](const Option& option) { return option.name == name; });
    return found == options.end() ? nullptr : &*found;
}

const Command* by_command_name(std::span<const Command> commands, std::string_view name) {
    const auto found =
        std::find_if(commands.begin(), commands.end(), [&](const Command& command) { return command.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

// One pass over the arguments, level by level: the program's, then its
// subcommand's, then that one's action's.
class Reader {
public:
    Reader(const ProgramGrammar& grammar, std::span<const Argument> arguments)
        : m_grammar(grammar), m_arguments(arguments) {}

    bool read() {
        // The first word is only looked at here; reading still starts at 0, so it must fit the
        // level as well.
        if (m_grammar.first_word_ok) {
            if (m_arguments.empty() || m_arguments[0].pattern != PatternKind::None ||
                !m_grammar.first_word_ok(m_arguments[0].text))
                return false;
        }
        return read_level(m_grammar.level, 0);
    }

private:
    // For "prog -a sub -b x" the program's level reads "-a", finds "sub" and leaves "-b x" to the
    // level of "sub".
    bool read_level(const Level& level, size_t at) {
        Reading reading;
        bool ended = false;
        for (size_t index = at; index < m_arguments.size(); ++index) {
            const Argument& word = m_arguments[index];
            if (ended) {
                if (!take_operand(level, reading, word, After::End)) return false;
                continue;
            }
            if (is_operand(word)) {
                // For Curl syntax a lone "-" is refused; elsewhere it is an ordinary operand.
                if (m_grammar.syntax == Syntax::Curl && word.text == "-") return false;
                // On a level with subcommands the first operand must be one of their names,
                // written out and not as a pattern.
                if (!level.commands.empty()) {
                    if (word.pattern != PatternKind::None) return false;
                    const Command* command = by_command_name(level.commands, word.text);
                    if (!command) return false;
                    // The subcommand's level starts with a fresh Reading, and this level's check
                    // is not run: on a level with commands it runs only when none was given.
                    return read_level(command->level, index + 1);
                }
                if (!take_operand(level, reading, word)) return false;
                continue;
            }
            // A pattern that may become any option, where options matter.
            if (word.pattern != PatternKind::None) return false;
            if (word.text == "--") {
                if (m_grammar.syntax != Syntax::Getopt || !level.commands.empty()) return false;
                // The words handed on are not put in the Reading, so check sees what came before
                // "--".
                if (level.hands_on_after_end) return handed_on(index + 1) && finish(level, reading);
                ended = true;
                continue;
            }
            // Must come before read_option, which would look the digits up as option letters.
            if (level.counts && is_count(word.text)) continue;
            // index goes by reference: when the option takes the next word as its value, the loop
            // must skip that word.
            if (!read_option(level, reading, index)) return false;
        }
        if (!level.commands.empty() && level.command_required) return false;
        return finish(level, reading);
    }

    bool is_operand(const Argument& word) const {
        if (m_grammar.syntax == Syntax::Free) return true;
        // Whatever such a pattern becomes is harmless for this program.
        if (word.pattern != PatternKind::None && m_grammar.patterns == Patterns::Anywhere) return true;
        // The empty word and a lone "-" count as operands; anything else that starts with "-" goes
        // on to the option rules.
        return word.text.size() < 2 || word.text[0] != '-';
    }

    // Past "--" no name a pattern becomes is read as an option.
    enum class After { Options, End };

    bool pattern_may_stand(const Argument& word, After after = After::Options) const {
        switch (m_grammar.patterns) {
        case Patterns::Anywhere: return true;
        // An Open pattern is refused as long as its result could be read as an option, and
        // accepted after "--".
        case Patterns::FixedOperands: return word.pattern != PatternKind::Open || after == After::End;
        case Patterns::Never: return word.pattern == PatternKind::None;
        }
        // Reached only by a value outside the enum, which is refused.
        return false;
    }

    bool take_operand(const Level& level, Reading& reading, const Argument& word, After after = After::Options) const {
        if (!pattern_may_stand(word, after)) return false;
        // operand_ok is given the word's text even when the word is a pattern.
        if (level.operand_ok && !level.operand_ok(word.text)) return false;
        reading.operands.push_back(word.text);
        return true;
    }

    // Words handed on to what the program runs: anything but a pattern the
    // program may not get.
    bool handed_on(size_t from) const {
        // Judged as if before "--", because the program that gets these words may read options of
        // its own: with FixedOperands an Open pattern is refused here.
        return std::all_of(m_arguments.begin() + static_cast<std::ptrdiff_t>(from), m_arguments.end(),
                           [&](const Argument& word) { return pattern_may_stand(word); });
    }

    static bool finish(const Level& level, const Reading& reading) { return !level.check || level.check(reading); }

    // The value is checked but not kept; the Reading records just the option, as a pointer into
    // the table.
    static bool accept(const Option& option, std::string_view value, Reading& reading) {
        if (option.value_ok && !option.value_ok(value)) return false;
        reading.options.push_back(&option);
        return true;
    }

    // The option's value from the next word, as `takes` says; false when
    // there must be one and is none, or it is a pattern.
    bool value_from_next(const Option& option, Reading& reading, size_t& index) const {
        const bool has_next = index + 1 < m_arguments.size();
        bool takes_next = has_next;
        // A next word that starts with "-", a lone "-" included, is left for the loop. With
        // Takes::Value it is consumed: in "-n -x", "-x" is the value of "-n".
        if (option.takes == Takes::NextUnlessOption)
            takes_next = has_next && !m_arguments[index + 1].text.starts_with('-');
        if (!takes_next) {
            if (option.takes == Takes::Value) return false;
            reading.options.push_back(&option);
            return true;
        }
        // Moves the caller's index onto the value, so it is not read again as a word of its own.
        const Argument& value = m_arguments[++index];
        if (value.pattern != PatternKind::None && m_grammar.patterns != Patterns::Anywhere) return false;
        return accept(option, value.text, reading);
    }

    bool read_option(const Level& level, Reading& reading, size_t& index) const {
        const std::string_view word = m_arguments[index].text;
        if (m_grammar.syntax == Syntax::SingleDash) {
            // The whole rest of the word is the name: letters are not split up and "=" has no
            // special meaning.
            const Option* option = by_name(level.options, word.substr(1));
            if (!option) return false;
            if (option->takes == Takes::Nothing || option->takes == Takes::Glued) {
                reading.options.push_back(option);
                return true;
            }
            return value_from_next(*option, reading, index);
        }
        if (word.starts_with("--")) {
            const std::string_view body = word.substr(2);
            const size_t equals = body.find('=');
            // "--depth=5" looks up "depth" and has the value "5". Without "=", equals is npos and
            // substr gives the whole body.
            const Option* option = by_name(level.options, body.substr(0, equals));
            if (!option) return false;
            if (equals != std::string_view::npos) {
                if (m_grammar.syntax == Syntax::Curl || option->takes == Takes::Nothing) return false;
                return accept(*option, body.substr(equals + 1), reading);
            }
            // A Glued option without "=" stands alone; the next word is not its value.
            if (option->takes == Takes::Nothing || option->takes == Takes::Glued) {
                reading.options.push_back(option);
                return true;
            }
            return value_from_next(*option, reading, index);
        }
        // Letters may be bundled until one takes a value: if a takes nothing and b takes a value,
        // "-ab5" records a and gives b "5", while "-ab" gives b the next word. One unknown letter
        // refuses the whole word.
        for (size_t at = 1; at < word.size(); ++at) {
            const Option* option = by_letter(level.options, word[at]);
            if (!option) return false;
            if (option->takes == Takes::Nothing) {
                reading.options.push_back(option);
                continue;
            }
            const std::string_view rest = word.substr(at + 1);
            // An "=" is part of the value here: "-b=5" gives "=5".
            if (!rest.empty()) return accept(*option, rest, reading);
            if (option->takes == Takes::Glued) {
                reading.options.push_back(option);
                return true;
            }
            return value_from_next(*option, reading, index);
        }
        return true;
    }

    const ProgramGrammar& m_grammar;
    std::span<const Argument> m_arguments;
};

} // namespace

// Matches the long name, or the letter if the name is one character, so an option with letter q
// and name quiet is found by either. An empty name finds nothing.
bool Reading::saw(std::string_view name) const {
    return std::any_of(options.begin(), options.end(), [&](const Option* option) {
        return (!name.empty() && option->name == name) || (name.size() == 1 && option->letter == name[0]);
    });
}

bool fits_grammar(const ProgramGrammar& grammar, std::span<const Argument> arguments) {
    return Reader(grammar, arguments).read();
}

bool fits_grammar(const ProgramGrammar& grammar, const std::vector<std::string>& arguments) {
    // These words carry only their text; the rest of Argument keeps its defaults. plain outlives
    // the call that reads it through a span.
    std::vector<Argument> plain;
    plain.reserve(arguments.size());
    for (const std::string& argument : arguments) plain.push_back({argument});
    return fits_grammar(grammar, plain);
}

} // namespace kelo
