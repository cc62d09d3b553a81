// The exec policy classifier: for any text one of its three verdicts, the
// same every time, within a time limit; a word is empty only where quotes
// made it; what the policy could not read whole is never allowed without an
// approval, and what it allows is a program its table reads whole; an
// approval recorded for a command is found again.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "runtime_kernel/approved_prefixes.h"
#include "runtime_kernel/command_environment.h"
#include "runtime_kernel/exec_policy.h"
#include "runtime_kernel/program_tables.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// Far above what a command line costs even instrumented; a slow pattern
// shows up as a multiple of it. Counted in processor time of this thread,
// so a busy machine that holds the process back is no finding.
constexpr auto k_time_limit = std::chrono::milliseconds(250);

std::chrono::nanoseconds thread_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string command(fuzz::as_text(data, size));
    fuzz::remove_file(approved_prefixes_path());

    const auto start = thread_time();
    const Verdict verdict = classify_command(command);
    const auto spent = thread_time() - start;
    check(verdict == Verdict::Allow || verdict == Verdict::Deny || verdict == Verdict::Ask, "the verdict is one of three");
    check(spent < k_time_limit, "the verdict comes within the time limit", command);
    check(classify_command(command) == verdict, "the verdict is the same every time", command);
    const std::string_view word = verdict_word(verdict);
    check(word == "allow" || word == "deny" || word == "ask", "the verdict has its word");

    const std::string canonical = canonical_command(command);
    // Only the outermost ';' go ("ls ; ;" gives "ls ;"): a canonical text
    // without one at either end stays as it is.
    if (!canonical.starts_with(';') && !canonical.ends_with(';'))
        check(canonical_command(canonical) == canonical, "a canonical command stays as it is", canonical);
    const ShellWords words = shell_words(canonical, command_shell_start());
    const bool quoted = canonical.find_first_of("'\"") != std::string::npos;
    // No approvals are on file: what the policy could not read whole, and
    // every chain, waits for a card.
    if (words.unreadable || words.chained)
        check(verdict != Verdict::Allow, "a command not read whole is not allowed", command);
    for (const ShellCommand& simple : words.commands) {
        check(!simple.words.empty() || !simple.assignments.empty() || !simple.redirections.empty(),
              "no command is empty", canonical);
        for (const std::string& each : simple.words)
            check(!each.empty() || quoted, "a word is empty only where quotes made it", canonical);
        for (const PatternWord& pattern : simple.patterns)
            check(pattern.index < simple.words.size(), "a pattern is one of the words", canonical);
        const ProgramWord program = program_word(simple);
        // An allowed command is one its program's table reads whole.
        if (verdict == Verdict::Allow && !words.chained) {
            check(program.program && find_program_grammar(*program.program), "only a program with a table runs",
                  command);
            check(!changes_local_state(simple), "an allowed command changes nothing", command);
        }
    }
    if (!canonical.empty()) {
        check(!is_command_approved(command) || !command_prefix(command).empty(), "only a command with a prefix is approved");
        check(approve_command(command).ok(), "an approval can be recorded", command);
        check(is_command_approved(command), "a recorded approval is found again", command);
    }
    return 0;
}
