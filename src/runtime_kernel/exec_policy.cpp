#include "runtime_kernel/exec_policy.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "common/text.h"
#include "platform/user_files.h"
#include "runtime_kernel/approved_prefixes.h"
#include "runtime_kernel/program_rules.h"
#include "runtime_kernel/sandbox.h"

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

// Where the system keeps the programs a bare name stands for.
constexpr std::string_view k_system_program_folders[] = {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

template <size_t N>
bool is_one_of(std::string_view word, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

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

// NAME=... with NAME a shell variable name: for the shell an assignment
// when it stands before the program. A quoted one is not, but reading it as
// one only asks more often.
bool is_assignment(std::string_view word) {
    const size_t equals = word.find('=');
    if (equals == 0 || equals == std::string_view::npos) return false;
    const auto is_name_byte = [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); };
    if (std::isdigit(static_cast<unsigned char>(word[0]))) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals), is_name_byte);
}

// A word with a '/' runs that very file: it is the program its name says
// only when it is the same file as that name in the system's folders. A
// relative one counts from the workspace, where commands run.
bool is_system_program(const std::string& word) {
    const std::string name = name_of(word);
    if (name.empty()) return false;
    const std::string path = word.starts_with('/') ? word : workspace_root() + "/" + word;
    const Result<PathInfo> own = look_up_path(path);
    if (!own || own->kind != PathKind::Regular) return false;
    return std::any_of(std::begin(k_system_program_folders), std::end(k_system_program_folders),
                       [&](std::string_view folder) {
                           const Result<PathInfo> system = look_up_path(std::string(folder) + "/" + name);
                           return system && system->device == own->device && system->inode == own->inode;
                       });
}

bool runs_what_it_names(const ProgramWord& program) {
    return std::all_of(program.runners.begin(), program.runners.end(), [](const std::string& word) {
        return word.find('/') == std::string::npos || is_system_program(word);
    });
}

// A command an approval covers only as it stands, since one more path,
// redirection or option is another command: one that writes, sends or
// reaches out, and one whose words the policy could not read whole.
bool needs_exact_approval(const ShellWords& split, const ProgramWord& program) {
    if (split.unreadable || changes_local_state(split.words)) return true;
    // A pattern may become several names: not where the program is named,
    // nor for a program that reads an operand's text or counts them.
    for (size_t index : split.patterns)
        if (!program.program || index <= program.at || program_reads_operand_text(*program.program)) return true;
    return program.program && program_reaches_out(*program.program, program.arguments);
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

ProgramWord program_word(const std::vector<std::string>& words) {
    ProgramWord result;
    size_t at = 0;
    while (at < words.size() && is_assignment(words[at])) {
        result.assignments = true;
        ++at;
    }
    if (at < words.size() && name_of(words[at]) == "env") {
        result.runners.push_back(words[at]);
        ++at;
        while (at < words.size() && words[at].find('=') != std::string::npos && !words[at].starts_with('-')) {
            result.assignments = true;
            ++at;
        }
        if (at == words.size()) {
            result.at = at;
            return result;
        }
    }
    if (at < words.size() && name_of(words[at]) == "sudo") {
        result.runners.push_back(words[at]);
        result.under_sudo = true;
        ++at;
    }
    result.at = at;
    if (at >= words.size()) return result;
    result.program = name_of(words[at]);
    result.runners.push_back(words[at]);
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
    // "rm -rf build ~/x", "ls > f" or "find . ${X+-delete}" through.
    if (needs_exact_approval(split, program)) return has_approved_text(canonical) ? Verdict::Allow : Verdict::Ask;
    if (has_approved_prefix(command)) return Verdict::Allow;
    // `./ls` is whatever that file is.
    if (!runs_what_it_names(program)) return Verdict::Ask;
    if (program.program && is_one_of(*program.program, k_read_only_programs)) {
        // Variables set for it can make a read-only program run another
        // (GIT_EXTERNAL_DIFF, LD_PRELOAD, PAGER, ...).
        if (program.assignments) return Verdict::Ask;
        return Verdict::Allow;
    }
    if (matches_allow_list(canonical)) return Verdict::Allow;
    return Verdict::Ask;
}

bool is_command_approved(std::string_view command) {
    const std::string canonical = canonical_command(command);
    const ShellWords split = shell_words(canonical);
    if (is_chained(command, split)) return has_approved_text(chain_text(command));
    if (needs_exact_approval(split, program_word(split.words))) return has_approved_text(canonical);
    return has_approved_prefix(command);
}

Result<void> approve_command(std::string_view command) {
    const std::string canonical = canonical_command(command);
    const ShellWords split = shell_words(canonical);
    if (is_chained(command, split)) return record_approved_text(chain_text(command));
    if (needs_exact_approval(split, program_word(split.words))) return record_approved_text(canonical);
    return record_approved_prefix(command);
}

} // namespace kelo
