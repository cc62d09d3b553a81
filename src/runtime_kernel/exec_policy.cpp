#include "runtime_kernel/exec_policy.h"

#include <algorithm>
#include <initializer_list>

#include "common/text.h"
#include "runtime_kernel/approved_prefixes.h"
#include "runtime_kernel/program_rules.h"

namespace kelo {

namespace {

using Words = std::vector<std::string>;

constexpr std::string_view k_read_only_programs[] = {
    "ls",   "rg",   "wc",   "du",   "df",    "tr",     "pwd",   "sed",  "cat",    "git",
    "cut",  "find", "grep", "head", "tail",  "date",   "stat",  "file", "sort",   "uniq",
    "echo", "true", "uname", "pmset", "which", "false", "whoami", "printf", "sw_vers",
};

// Matched against the lower-cased canonical text. The two that end in a
// blank match only with something after it.
constexpr std::string_view k_allow_list[] = {
    "cargo test",  "cargo check",    "cargo --version",   "npm test",
    "npm run replay:ui", "npm run replay:ui:browser", "npm run replay:ui:static", "npm --version",
    "pnpm test",   "pnpm --version", "yarn test",         "yarn --version",
    "curl -s ",    "curl --silent ", "node --version",    "python3 --version",
    "python --version",
};

constexpr std::string_view k_redirection_words[] = {">", ">>", "2>", "&>", "2>>"};

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

template <size_t N>
bool is_one_of(std::string_view word, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The words after a backslash or inside quotes are taken as they are;
// everything that decides where words and commands end is here.
class Splitter {
public:
    ShellWords split(std::u32string_view text) {
        for (size_t at = 0; at < text.size(); ++at) {
            const char32_t c = text[at];
            const bool last = at + 1 == text.size();
            const char32_t next = last ? 0 : text[at + 1];
            const bool after_redirect = m_previous_redirect;
            m_previous_redirect = false;
            if (m_quote == U'\'') {
                // The shell ends an apostrophe stretch at the next apostrophe,
                // backslash or not; reading it otherwise would let a quoted
                // "\'" hide the commands after it.
                if (c == U'\'') m_quote = 0;
                else append(c);
                continue;
            }
            if (m_quote == U'"') {
                if (c == U'"') {
                    m_quote = 0;
                } else if (c == U'\\') {
                    if (!last) append(text[++at]);
                } else {
                    if (c == U'`' || (c == U'$' && next == U'(')) m_result.chained = true;
                    append(c);
                }
                continue;
            }
            // "<(" and ">(" run a command like "$(" (where sh is bash).
            const bool after_angle = m_after_angle;
            m_after_angle = false;
            if (c == U'(' && after_angle) m_result.chained = true;
            if (is_white_space(c)) {
                end_word();
            } else if (c == U'\\') {
                if (!last) append(text[++at]);
            } else if (c == U'\'' || c == U'"') {
                m_quote = c;
            } else if (c == U'&' && next == U'>') {
                end_word();
                emit("&>");
                ++at;
                m_previous_redirect = true;
                m_after_angle = true;
            } else if (c == U'&' && after_redirect) {
                append(c);
            } else if (c == U';' || c == U'|' || c == U'&') {
                end_command();
            } else if (c == U'>') {
                end_word();
                if (next == U'>') {
                    emit(">>");
                    ++at;
                } else {
                    emit(">");
                }
                m_previous_redirect = true;
                m_after_angle = true;
            } else {
                if (c == U'<') m_after_angle = true;
                if (c == U'`' || (c == U'$' && next == U'(')) m_result.chained = true;
                append(c);
            }
        }
        end_command();
        if (m_result.commands.size() > 1) m_result.chained = true;
        return std::move(m_result);
    }

private:
    void append(char32_t c) { append_utf8(m_word, c); }
    void emit(std::string word) {
        m_result.words.push_back(word);
        m_command.push_back(std::move(word));
    }
    void end_word() {
        if (!m_word.empty()) emit(std::move(m_word));
        m_word.clear();
    }
    void end_command() {
        end_word();
        if (!m_command.empty()) m_result.commands.push_back(std::move(m_command));
        m_command.clear();
    }

    ShellWords m_result;
    Words m_command;
    std::string m_word;
    char32_t m_quote = 0;
    bool m_previous_redirect = false;
    // The last character outside quotes was '<' or '>'.
    bool m_after_angle = false;
};

// The part after the last '/', lower-cased.
std::string name_of(std::string_view word) {
    const size_t slash = word.rfind('/');
    return to_lower(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

bool any_argument(const Words& arguments, std::initializer_list<std::string_view> list) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::string& argument) { return is_one_of(argument, list); });
}

bool rm_is_destructive(const Words& arguments) {
    bool recursive = false;
    bool force = false;
    for (const std::string& argument : arguments) {
        if (!argument.starts_with('-')) continue;
        const size_t first = argument.find_first_not_of('-');
        const std::string_view letters = first == std::string::npos ? "" : std::string_view(argument).substr(first);
        if (letters.find_first_of("rR") != std::string_view::npos) recursive = true;
        if (letters.find('f') != std::string_view::npos) force = true;
    }
    return recursive && force && any_argument(arguments, {"/"});
}

bool is_destructive(const ProgramWord& program) {
    if (!program.program) return false;
    const std::string& name = *program.program;
    const Words& arguments = program.arguments;
    if (name == "rm") return rm_is_destructive(arguments);
    if (name == "dd") {
        return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
            return argument.starts_with("if=") || argument.starts_with("of=/dev/");
        });
    }
    if (name == "mkfs") return true;
    if (name == "chmod") {
        bool world_root = false;
        for (size_t index = 0; index + 1 < arguments.size(); ++index)
            if (arguments[index] == "777" && arguments[index + 1] == "/") world_root = true;
        return world_root && any_argument(arguments, {"-r", "-R"});
    }
    if (name == "chown") return any_argument(arguments, {"-r", "-R"});
    if (name == "diskutil")
        return !arguments.empty() && is_one_of(arguments.front(), {"erase", "eraseDisk", "partition", "partitionDisk"});
    return false;
}

bool matches_allow_list(std::string_view canonical) {
    const std::string lowered = to_lower(canonical);
    for (std::string_view entry : k_allow_list) {
        if (lowered == trim(entry) || lowered.starts_with(entry)) return true;
    }
    return false;
}

// Unicode line terminators: the shell ends a command at a line feed, and
// the rest would only look alike on a confirmation card.
bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool has_line_break(std::string_view command) {
    const std::u32string characters = decode_utf8(trim(command));
    return std::any_of(characters.begin(), characters.end(), is_line_break);
}

// What an approval of a chain is stored under: the canonical text of each
// line, joined by line feeds. A line break thus never disappears into a
// blank, so approving "rm -rf" + line break + "/tmp/x" cannot come to
// approve the prefix "rm -rf /tmp/x".
std::string chain_text(std::string_view command) {
    const std::u32string characters = decode_utf8(trim(command));
    std::vector<std::string> lines(1);
    for (char32_t c : characters) {
        if (is_line_break(c)) lines.emplace_back();
        else append_utf8(lines.back(), c);
    }
    for (std::string& line : lines) line = canonical_command(line);
    return join(lines, "\n");
}

bool is_chained(std::string_view command, const ShellWords& split) { return split.chained || has_line_break(command); }

// A command whose effect its words change: an approval of it covers that
// text alone, since one more path or redirection is another command.
bool changes_state_or_uploads(const Words& words, const ProgramWord& program) {
    if (changes_local_state(words)) return true;
    return program.program && program_sends_local_files(*program.program, program.arguments);
}

} // namespace

std::string_view verdict_word(Verdict verdict) {
    switch (verdict) {
    case Verdict::Allow: return "allow";
    case Verdict::Deny: return "deny";
    case Verdict::Ask: return "ask";
    }
    return "ask";
}

ShellWords shell_words(std::string_view canonical) { return Splitter().split(decode_utf8(canonical)); }

ProgramWord program_word(const std::vector<std::string>& words) {
    ProgramWord result;
    size_t at = 0;
    if (at < words.size() && name_of(words[at]) == "env") {
        ++at;
        while (at < words.size() && words[at].find('=') != std::string::npos && !words[at].starts_with('-')) {
            result.env_assignments = true;
            ++at;
        }
        if (at == words.size()) return result;
    }
    if (at < words.size() && name_of(words[at]) == "sudo") {
        result.under_sudo = true;
        ++at;
    }
    if (at >= words.size()) return result;
    result.program = name_of(words[at]);
    result.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(at) + 1, words.end());
    return result;
}

bool changes_local_state(const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (is_one_of(word, k_redirection_words)) return true;
    const ProgramWord program = program_word(words);
    if (!program.program) return false;
    return program_changes_state(*program.program, program.arguments);
}

Verdict classify_command(std::string_view command) {
    const std::string canonical = canonical_command(command);
    if (canonical.empty()) return Verdict::Deny;
    const ShellWords split = shell_words(canonical);

    if (is_chained(command, split)) {
        bool under_sudo = false;
        for (const Words& simple : split.commands) {
            const ProgramWord program = program_word(simple);
            if (is_destructive(program)) return Verdict::Deny;
            under_sudo = under_sudo || program.under_sudo;
        }
        if (under_sudo) return Verdict::Ask;
        return has_approved_text(chain_text(command)) ? Verdict::Allow : Verdict::Ask;
    }

    const ProgramWord program = program_word(split.words);
    if (is_destructive(program)) return Verdict::Deny;
    // Whatever runs as root gets a card, approved before or not.
    if (program.under_sudo) return Verdict::Ask;
    // Before any prefix: approving "rm -rf build" must not let
    // "rm -rf build ~/x" or "ls > f" through.
    if (changes_state_or_uploads(split.words, program))
        return has_approved_text(canonical) ? Verdict::Allow : Verdict::Ask;
    if (has_approved_prefix(command)) return Verdict::Allow;
    if (program.program && is_one_of(*program.program, k_read_only_programs)) {
        // Variables set through `env` can make a read-only program run
        // another (GIT_EXTERNAL_DIFF, LD_PRELOAD, ...).
        if (program.env_assignments) return Verdict::Ask;
        return Verdict::Allow;
    }
    if (matches_allow_list(canonical)) return Verdict::Allow;
    return Verdict::Ask;
}

bool is_command_approved(std::string_view command) {
    const std::string canonical = canonical_command(command);
    const ShellWords split = shell_words(canonical);
    if (is_chained(command, split)) return has_approved_text(chain_text(command));
    if (changes_state_or_uploads(split.words, program_word(split.words))) return has_approved_text(canonical);
    return has_approved_prefix(command);
}

Result<void> approve_command(std::string_view command) {
    const std::string canonical = canonical_command(command);
    const ShellWords split = shell_words(canonical);
    if (is_chained(command, split)) return record_approved_text(chain_text(command));
    if (changes_state_or_uploads(split.words, program_word(split.words))) return record_approved_text(canonical);
    return record_approved_prefix(command);
}

} // namespace kelo
