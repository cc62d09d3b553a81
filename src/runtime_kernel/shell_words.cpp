#include "runtime_kernel/shell_words.h"

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace kelo {

namespace {

// What dash sets for itself, whatever the environment holds (PWD is the
// folder it starts in).
constexpr std::string_view k_shell_own_variables[] = {"IFS", "PPID", "OPTIND", "OPTARG",
                                                      "LINENO", "PS1", "PS2", "PS4"};

constexpr std::string_view k_secret_words[] = {"KEY", "TOKEN", "SECRET", "PASSWORD"};

constexpr std::u32string_view k_pattern_characters = U"*?[";
constexpr std::u32string_view k_special_parameters = U"@*#?-$!0123456789";
// What dash escapes with a backslash inside double quotes; before any other
// character the backslash stays.
constexpr std::u32string_view k_escaped_in_double_quotes = U"$`\"\\";

bool is_name_start(char32_t c) { return c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_name_character(char32_t c) { return is_name_start(c) || (c >= U'0' && c <= U'9'); }

bool is_name(std::string_view text) {
    return !text.empty() && is_name_start(static_cast<unsigned char>(text[0])) &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_name_character(static_cast<unsigned char>(c)); });
}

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
    // Only characters written plainly so far: no quote, backslash or
    // expansion, which is what makes NAME=... an assignment and digits a
    // descriptor number.
    bool plain = true;
    // NAME= written plainly at its start.
    bool assignment = false;
    // Where the first unquoted pattern character went.
    std::optional<size_t> pattern_at;
    // An unquoted '{', then ',' or "..": what bash expands as braces.
    bool brace = false;
    bool brace_list = false;
    char32_t last_unquoted = 0;
};

// The words after a backslash or inside quotes are taken as they are;
// everything that decides where words, redirections and commands end is
// here.
class Splitter {
public:
    explicit Splitter(const ShellStart& start) : m_start(start) {}

    ShellWords split(std::u32string_view text) {
        m_text = text;
        for (m_at = 0; m_at < text.size(); ++m_at) {
            const char32_t c = text[m_at];
            const char32_t next = peek();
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
            if (is_white_space(c)) {
                end_word();
            } else if (c == U'#' && !m_word.started) {
                // A comment: the shell never sees the rest of the line.
                while (m_at + 1 < text.size() && text[m_at + 1] != U'\n') ++m_at;
            } else if (c == U'\\') {
                if (m_at + 1 < text.size()) append_literal(text[++m_at]);
            } else if (c == U'\'' || c == U'"') {
                m_quote = c;
                m_word.started = true;
                m_word.quoted = true;
                m_word.plain = false;
            } else if (c == U'&' && next == U'>') {
                // bash's "&>" and "&>>" (dash reads '&' and then '>').
                end_word();
                ++m_at;
                std::string op = "&>";
                if (peek() == U'>') {
                    op += '>';
                    ++m_at;
                }
                redirect(std::move(op));
            } else if (c == U';' || c == U'|' || c == U'&') {
                end_command();
            } else if (c == U'>' || c == U'<') {
                redirection(c, next);
            } else if (c == U'$') {
                expand(false);
            } else if (c == U'~' && !m_word.started) {
                tilde(next);
            } else {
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

    // At '<' or '>': the operator, with the digits just before it as the
    // descriptor it redirects; the next word is where it goes.
    void redirection(char32_t c, char32_t next) {
        std::string op;
        const bool descriptor = m_word.plain && !m_word.text.empty() &&
                                std::all_of(m_word.text.begin(), m_word.text.end(),
                                            [](char digit) { return digit >= '0' && digit <= '9'; });
        if (descriptor) op = std::exchange(m_word, Word{}).text;
        else end_word();
        append_utf8(op, c);
        if (c == U'>' && (next == U'>' || next == U'|' || next == U'&')) {
            append_utf8(op, next);
            ++m_at;
        } else if (c == U'<' && next == U'<') {
            op += '<';
            ++m_at;
            if (peek() == U'-') {
                op += '-';
                ++m_at;
            }
        } else if (c == U'<' && (next == U'>' || next == U'&')) {
            append_utf8(op, next);
            ++m_at;
        }
        redirect(std::move(op));
    }

    void redirect(std::string op) {
        // "<(" and ">(" run a command like "$(" (where sh is bash).
        if (peek() == U'(') m_result.chained = true;
        if (m_redirect) m_command.redirections.push_back({std::move(*m_redirect), ""});
        m_redirect = std::move(op);
    }

    // At a '$': a plain variable becomes its value; a command substitution
    // marks a chain; what the policy cannot know marks the words; any other
    // '$' is itself.
    void expand(bool quoted) {
        m_word.started = true;
        m_word.plain = false;
        const char32_t next = peek();
        if (next == U'(') {
            m_result.chained = true;
            append_literal(U'$');
        } else if (!quoted && (next == U'\'' || next == U'"' || next == U'[')) {
            // bash's ANSI-C and locale quoting and its old arithmetic: text
            // for dash, something else where sh is bash.
            m_result.unreadable = true;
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

    std::optional<std::string> shell_variable(const std::string& name) const {
        if (name == "PWD") return m_start.folder.empty() ? std::nullopt : std::optional(m_start.folder);
        if (std::find(std::begin(k_shell_own_variables), std::end(k_shell_own_variables), name) !=
            std::end(k_shell_own_variables))
            return std::nullopt;
        return m_start.variable ? m_start.variable(name) : std::nullopt;
    }

    void substitute(std::u32string_view name_text, bool quoted) {
        const std::string name = encode_utf8(name_text);
        const std::optional<std::string> value = names_a_secret(name) ? std::nullopt : shell_variable(name);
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
        m_word.plain = false;
        const std::optional<std::string> home = shell_variable("HOME");
        if (!ends_a_tilde_prefix(next) || !home || home->empty()) {
            m_result.unreadable = true;
            append_literal(U'~');
            return;
        }
        m_word.text += *home;
    }

    void append_literal(char32_t c) {
        m_word.started = true;
        m_word.plain = false;
        m_word.last_unquoted = 0;
        append_utf8(m_word.text, c);
    }

    void append_unquoted(char32_t c) {
        m_word.started = true;
        if (c == U'=' && m_word.plain && !m_word.assignment && is_name(m_word.text)) m_word.assignment = true;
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

    void end_word() {
        Word word = std::exchange(m_word, Word{});
        if (word.text.empty() && !word.quoted) return;
        if (m_redirect) {
            m_command.redirections.push_back({std::move(*m_redirect), std::move(word.text)});
            m_redirect.reset();
            return;
        }
        if (word.assignment && m_command.words.empty()) {
            m_command.assignments.push_back(std::move(word.text));
            return;
        }
        if (word.pattern_at) {
            const std::string_view fixed = std::string_view(word.text).substr(0, *word.pattern_at);
            m_command.patterns.push_back({m_command.words.size(), !fixed.empty() && !fixed.starts_with('-')});
        }
        m_command.words.push_back(std::move(word.text));
    }

    void end_command() {
        end_word();
        if (m_redirect) m_command.redirections.push_back({std::move(*m_redirect), ""});
        m_redirect.reset();
        if (!m_command.words.empty() || !m_command.assignments.empty() || !m_command.redirections.empty())
            m_result.commands.push_back(std::move(m_command));
        m_command = ShellCommand{};
    }

    const ShellStart& m_start;
    std::u32string_view m_text;
    size_t m_at = 0;
    ShellWords m_result;
    ShellCommand m_command;
    Word m_word;
    // A redirection waiting for its word.
    std::optional<std::string> m_redirect;
    char32_t m_quote = 0;
    // dash ignores an inherited IFS; another sh may not.
    const bool m_ifs_set = m_start.variable && m_start.variable("IFS").has_value();
};

} // namespace

bool names_a_secret(std::string_view name) {
    const std::string upper = to_upper(name);
    return std::any_of(std::begin(k_secret_words), std::end(k_secret_words),
                       [&](std::string_view word) { return upper.find(word) != std::string::npos; });
}

ShellWords shell_words(std::string_view canonical, const ShellStart& start) {
    return Splitter(start).split(decode_utf8(canonical));
}

} // namespace kelo
