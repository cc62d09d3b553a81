#include "runtime_kernel/exec_policy.h"

#include <algorithm>
#include <initializer_list>

#include "common/text.h"
#include "platform/user_files.h"
#include "runtime_kernel/approved_prefixes.h"
#include "runtime_kernel/command_environment.h"
#include "runtime_kernel/confined_command.h"
#include "runtime_kernel/option_grammar.h"
#include "runtime_kernel/program_rules.h"
#include "runtime_kernel/program_tables.h"
#include "runtime_kernel/sandbox.h"
#include "runtime_kernel/secret_words.h"

namespace kelo {

namespace {

using Words = std::vector<std::string>;

// Where the system keeps the programs a bare name stands for.
constexpr std::string_view k_system_program_folders[] = {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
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

// The program's arguments with the marks of the patterns among them (the
// patterns come in the order of their words).
std::vector<Argument> arguments_of(const ShellCommand& command, const ProgramWord& program) {
    std::vector<Argument> arguments;
    arguments.reserve(program.arguments.size());
    auto pattern = command.patterns.begin();
    for (size_t index = 0; index < program.arguments.size(); ++index) {
        const size_t word = program.at + 1 + index;
        while (pattern != command.patterns.end() && pattern->index < word) ++pattern;
        PatternKind kind = PatternKind::None;
        if (pattern != command.patterns.end() && pattern->index == word)
            kind = pattern->fixed ? PatternKind::Fixed : PatternKind::Open;
        arguments.push_back({program.arguments[index], kind});
    }
    return arguments;
}

bool fits_table(const ShellCommand& command, const ProgramWord& program, const ProgramGrammar& table) {
    // A pattern where the program (or an env, a sudo) is named.
    if (std::any_of(command.patterns.begin(), command.patterns.end(),
                    [&](const PatternWord& pattern) { return pattern.index <= program.at; }))
        return false;
    return fits_grammar(table, arguments_of(command, program));
}

// Input from a file only reads; every other redirection may write.
bool only_reads(const Redirection& redirection) {
    return (redirection.op == "<" || redirection.op == "0<") && !redirection.target.empty();
}

// Whether the words name a place a confined command does not see. The
// shell's own echo and printf only print their words.
bool names_secret(const ShellCommand& command, const ProgramWord& program, const std::string& folder) {
    if (!program.program) return false;
    const ProgramGrammar* table = find_program_grammar(*program.program);
    if (table && table->syntax == Syntax::Free) return false;
    return names_secret_location(command, program.at + 1, folder);
}

// A command an approval covers only as it stands, since one more path,
// redirection or option is another command: one that may change state or
// reach out or names a secret location, and one whose words the policy
// could not read whole.
bool needs_exact_approval(const ShellWords& split, const ShellCommand& command, const std::string& folder) {
    if (split.unreadable || changes_local_state(command)) return true;
    const ProgramWord program = program_word(command);
    if (names_secret(command, program, folder)) return true;
    if (program.program && find_program_grammar(*program.program)) return false;
    // Without a table: a pattern may become several names, anything when
    // it has no fixed start, and not where the program is named.
    return std::any_of(command.patterns.begin(), command.patterns.end(), [&](const PatternWord& pattern) {
        return !program.program || !pattern.fixed || pattern.index <= program.at;
    });
}

struct ReadCommand {
    ShellWords split;
    // Where it would run.
    std::string folder;
};

ReadCommand read_command(const std::string& canonical) {
    ShellStart start = command_shell_start();
    ShellWords split = shell_words(canonical, start);
    return {std::move(split), std::move(start.folder)};
}

const ShellCommand& single_command(const ShellWords& split) {
    static const ShellCommand k_none;
    return split.commands.empty() ? k_none : split.commands.front();
}

struct Approval {
    std::string key;
    // Found only as the command stands, never by its prefix.
    bool exact = false;
};

Approval approval_of(std::string_view command, const std::string& canonical, const ReadCommand& read) {
    if (is_chained(command, read.split)) return {chain_text(command), true};
    if (needs_exact_approval(read.split, single_command(read.split), read.folder)) return {canonical, true};
    return {command_prefix(command), false};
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

ProgramWord program_word(const ShellCommand& command) {
    const std::vector<std::string>& words = command.words;
    ProgramWord result;
    result.assignments = !command.assignments.empty();
    size_t at = 0;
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

bool changes_local_state(const ShellCommand& command) {
    if (!std::all_of(command.redirections.begin(), command.redirections.end(), only_reads)) return true;
    const ProgramWord program = program_word(command);
    if (!program.program) return false;
    // A command its table cannot read may do anything.
    if (const ProgramGrammar* table = find_program_grammar(*program.program))
        return !fits_table(command, program, *table);
    return program_changes_state(*program.program, program.arguments);
}

Verdict classify_command(std::string_view command) {
    const std::string canonical = canonical_command(command);
    if (canonical.empty()) return Verdict::Deny;
    const ReadCommand read = read_command(canonical);
    const ShellWords& split = read.split;

    if (is_chained(command, split)) {
        bool under_sudo = false;
        for (const ShellCommand& simple : split.commands) {
            const ProgramWord program = program_word(simple);
            if (is_destructive(program)) return Verdict::Deny;
            under_sudo = under_sudo || program.under_sudo;
        }
        if (under_sudo) return Verdict::Ask;
        return has_approved_text(approval_of(command, canonical, read).key) ? Verdict::Allow : Verdict::Ask;
    }

    const ShellCommand& simple = single_command(split);
    const ProgramWord program = program_word(simple);
    if (is_destructive(program)) return Verdict::Deny;
    // Whatever runs as root gets a card, approved before or not.
    if (program.under_sudo) return Verdict::Ask;
    // An exact approval before any prefix: approving "rm -rf build" must not
    // let "rm -rf build ~/x", "ls > f" or "find . ${X+-delete}" through.
    const Approval approval = approval_of(command, canonical, read);
    if (has_approved_text(approval.key)) return Verdict::Allow;
    if (approval.exact) return Verdict::Ask;
    // `./ls` is whatever that file is.
    if (!runs_what_it_names(program) || !program.program) return Verdict::Ask;
    // Variables set for it can make an allowed program run another
    // (GIT_EXTERNAL_DIFF, LD_PRELOAD, PAGER, ...).
    if (program.assignments) return Verdict::Ask;
    const ProgramGrammar* table = find_program_grammar(*program.program);
    if (!table || !fits_table(simple, program, *table)) return Verdict::Ask;
    // It would run confined, and where it cannot be, the user decides.
    return confinement_refusal(read.folder) ? Verdict::Ask : Verdict::Allow;
}

std::string approval_key(std::string_view command) {
    const std::string canonical = canonical_command(command);
    return approval_of(command, canonical, read_command(canonical)).key;
}

bool is_command_approved(std::string_view command) { return has_approved_text(approval_key(command)); }

Result<void> approve_command(std::string_view command) { return record_approved_text(approval_key(command)); }

} // namespace kelo
