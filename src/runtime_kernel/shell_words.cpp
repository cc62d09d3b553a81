#include "runtime_kernel/shell_words.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "config/system_helpers.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// What dash sets for itself, whatever the environment holds.
constexpr std::string_view k_shell_own_variables[] = {"IFS", "PPID", "PWD", "OPTIND", "OPTARG",
                                                      "LINENO", "PS1", "PS2", "PS4"};

constexpr std::u32string_view k_pattern_characters = U"*?[";
constexpr std::u32string_view k_special_parameters = U"@*#?-$!0123456789";
// What dash escapes with a backslash inside double quotes; before any other
// character the backslash stays.
constexpr std::u32string_view k_escaped_in_double_quotes = U"$`\"\\";

bool is_name_start(char32_t c) { return c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_name_character(char32_t c) { return is_name_start(c) || (c >= U'0' && c <= U'9'); }

// The characters of the default IFS, at which an unquoted value splits.
bool splits(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_pattern_byte(char c) { return c == '*' || c == '?' || c == '['; }

bool ends_a_tilde_prefix(char32_t c) {
    return c == 0 || c == U'/' || is_white_space(c) || std::u32string_view(U";|&<>").find(c) != std::u32string_view::npos;
}

struct Word {
    std::string text;
    // Some character of the command went into it (a quote too).
    bool started = false;
    // Quotes were part of it: even empty it is a word.
    bool quoted = false;
    // Where the first unquoted pattern character went.
    std::optional<size_t> pattern_at;
    // An unquoted '{', then ',' or "..": what bash expands as braces.
    bool brace = false;
    bool brace_list = false;
    char32_t last_unquoted = 0;
};

// The words after a backslash or inside quotes are taken as they are;
// everything that decides where words and commands end is here.
class Splitter {
public:
    ShellWords split(std::u32string_view text) {
        m_text = text;
        for (m_at = 0; m_at < text.size(); ++m_at) {
            const char32_t c = text[m_at];
            const char32_t next = peek();
            const bool after_redirect = m_previous_redirect;
            m_previous_redirect = false;
            if (m_quote == U'\'') {
                // The shell ends an apostrophe stretch at the next apostrophe,
                // backslash or not; reading it otherwise would let a quoted
                // "\'" hide the commands after it.
                if (c == U'\'') m_quote = 0;
                else append_literal(c);
                continue;
            }
            if (m_quote == U'"') {
                in_double_quotes(c, next);
                continue;
            }
            // "<(" and ">(" run a command like "$(" (where sh is bash).
            const bool after_angle = m_after_angle;
            m_after_angle = false;
            if (c == U'(' && after_angle) m_result.chained = true;
            if (is_white_space(c)) {
                end_word();
            } else if (c == U'\\') {
                if (m_at + 1 < text.size()) append_literal(text[++m_at]);
            } else if (c == U'\'' || c == U'"') {
                m_quote = c;
                m_word.started = true;
                m_word.quoted = true;
            } else if (c == U'&' && next == U'>') {
                end_word();
                emit("&>");
                ++m_at;
                m_previous_redirect = true;
                m_after_angle = true;
            } else if (c == U'&' && after_redirect) {
                append_unquoted(c);
            } else if (c == U';' || c == U'|' || c == U'&') {
                end_command();
            } else if (c == U'>') {
                end_word();
                if (next == U'>') {
                    emit(">>");
                    ++m_at;
                } else {
                    emit(">");
                }
                m_previous_redirect = true;
                m_after_angle = true;
            } else if (c == U'$') {
                expand(false);
            } else if (c == U'~' && !m_word.started) {
                tilde(next);
            } else {
                if (c == U'<') m_after_angle = true;
                if (c == U'`') m_result.chained = true;
                append_unquoted(c);
            }
        }
        end_command();
        if (m_result.commands.size() > 1) m_result.chained = true;
        return std::move(m_result);
    }

private:
    char32_t peek(size_t ahead = 1) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : 0; }

    void in_double_quotes(char32_t c, char32_t next) {
        if (c == U'"') {
            m_quote = 0;
        } else if (c == U'\\') {
            if (next != 0 && k_escaped_in_double_quotes.find(next) != std::u32string_view::npos) {
                append_literal(next);
                ++m_at;
            } else if (next != 0) {
                append_literal(c);
            }
        } else if (c == U'$') {
            expand(true);
        } else {
            if (c == U'`') m_result.chained = true;
            append_literal(c);
        }
    }

    // At a '$': a plain variable becomes its value; a command substitution
    // marks a chain; what the policy cannot know marks the words; any other
    // '$' is itself.
    void expand(bool quoted) {
        m_word.started = true;
        const char32_t next = peek();
        if (next == U'(') {
            m_result.chained = true;
            append_literal(U'$');
        } else if (next == U'{') {
            size_t end = m_at + 2;
            while (end < m_text.size() && is_name_character(m_text[end])) ++end;
            const bool plain = end > m_at + 2 && is_name_start(m_text[m_at + 2]) && end < m_text.size() &&
                               m_text[end] == U'}';
            if (!plain) {
                // An operator, a length, a special parameter: read on from the
                // '{' as text, the words no longer count.
                m_result.unreadable = true;
                append_literal(U'$');
                return;
            }
            substitute(m_text.substr(m_at + 2, end - m_at - 2), quoted);
            m_at = end;
        } else if (is_name_start(next)) {
            size_t end = m_at + 1;
            while (end < m_text.size() && is_name_character(m_text[end])) ++end;
            substitute(m_text.substr(m_at + 1, end - m_at - 1), quoted);
            m_at = end - 1;
        } else if (next != 0 && k_special_parameters.find(next) != std::u32string_view::npos) {
            m_result.unreadable = true;
            ++m_at;
        } else {
            append_literal(U'$');
        }
    }

    void substitute(std::u32string_view name, bool quoted) {
        const std::optional<std::string> value = child_shell_variable(encode_utf8(name));
        if (!value) {
            m_result.unreadable = true;
            return;
        }
        // Unquoted, the value is split into fields and each matched against
        // file names: only a value that does neither stays one known word.
        if (!quoted && (m_ifs_set || std::any_of(value->begin(), value->end(),
                                                 [](char c) { return splits(c) || is_pattern_byte(c); }))) {
            m_result.unreadable = true;
            return;
        }
        m_word.text += *value;
        m_word.last_unquoted = 0;
    }

    // '~' at the start of a word: HOME, when the shell has one to give.
    void tilde(char32_t next) {
        m_word.started = true;
        const std::optional<std::string> home = child_shell_variable("HOME");
        if (!ends_a_tilde_prefix(next) || !home || home->empty()) {
            m_result.unreadable = true;
            append_literal(U'~');
            return;
        }
        m_word.text += *home;
    }

    void append_literal(char32_t c) {
        m_word.started = true;
        m_word.last_unquoted = 0;
        append_utf8(m_word.text, c);
    }

    void append_unquoted(char32_t c) {
        m_word.started = true;
        if (!m_word.pattern_at && k_pattern_characters.find(c) != std::u32string_view::npos)
            m_word.pattern_at = m_word.text.size();
        if (c == U'{') {
            m_word.brace = true;
        } else if (m_word.brace && (c == U',' || (c == U'.' && m_word.last_unquoted == U'.'))) {
            m_word.brace_list = true;
        } else if (c == U'}' && m_word.brace_list) {
            m_result.unreadable = true;
        }
        m_word.last_unquoted = c;
        append_utf8(m_word.text, c);
    }

    void emit(std::string word) {
        m_result.words.push_back(word);
        m_command.push_back(std::move(word));
    }

    void end_word() {
        Word word = std::exchange(m_word, Word{});
        if (word.text.empty() && !word.quoted) return;
        if (word.pattern_at) {
            const std::string_view fixed = std::string_view(word.text).substr(0, *word.pattern_at);
            if (fixed.empty() || fixed.starts_with('-')) m_result.unreadable = true;
            else m_result.patterns.push_back(m_result.words.size());
        }
        emit(std::move(word.text));
    }

    void end_command() {
        end_word();
        if (!m_command.empty()) m_result.commands.push_back(std::move(m_command));
        m_command.clear();
    }

    std::u32string_view m_text;
    size_t m_at = 0;
    ShellWords m_result;
    std::vector<std::string> m_command;
    Word m_word;
    char32_t m_quote = 0;
    bool m_previous_redirect = false;
    // The last character outside quotes was '<' or '>'.
    bool m_after_angle = false;
    // dash ignores an inherited IFS; another sh may not.
    const bool m_ifs_set = env_value("IFS").has_value();
};

} // namespace

std::optional<std::string> child_shell_variable(std::string_view name) {
    if (std::find(std::begin(k_shell_own_variables), std::end(k_shell_own_variables), name) !=
        std::end(k_shell_own_variables))
        return std::nullopt;
    // Every child gets this PATH in place of ours.
    if (name == "PATH") return augmented_path();
    return env_value(std::string(name).c_str());
}

ShellWords shell_words(std::string_view canonical) { return Splitter().split(decode_utf8(canonical)); }

} // namespace kelo
