#include "runtime_kernel/exec.h"

#include <filesystem>
#include <system_error>

#include "common/html_filter.h"
#include "common/json.h"
#include "common/text.h"
#include "config/system_helpers.h"
#include "platform/process_run.h"
#include "platform/process_spawn.h"
#include "runtime_kernel/command_environment.h"
#include "runtime_kernel/exec_policy.h"
#include "runtime_kernel/exec_texts.h"
#include "runtime_kernel/policy_review.h"

namespace kelo {

namespace {

// A command may print far more than an answer can hold (`cat /dev/zero`
// is read-only); what is kept of it must not fill our memory.
constexpr size_t k_capture_limit = 1u << 20;

std::string canonical_or_as_is(const std::string& folder) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
    return error ? folder : resolved.string();
}

CommandOutcome run_child(Result<SpawnOptions> spawn, std::optional<std::chrono::milliseconds> limit,
                         const CancelToken* cancel) {
    CommandOutcome outcome;
    if (!spawn) {
        outcome.error = spawn.error().text;
        return outcome;
    }
    const ProcessOptions options{
        .spawn = std::move(*spawn),
        .capture_limit = k_capture_limit,
        .time_limit = limit,
        .cancel = cancel,
    };
    Result<ProcessResult> run = run_process(options);
    if (!run) {
        outcome.error = run.error().text;
        return outcome;
    }
    if (run->end != RunEnd::Finished) {
        outcome.timed_out = true;
        return outcome;
    }
    outcome.standard_output = utf8_lossy(run->standard_output);
    outcome.standard_error = utf8_lossy(run->standard_error);
    if (run->status.kind == ExitKind::Exited) outcome.exit_code = run->status.code;
    return outcome;
}

// The review's record for a command that may not run confined here: the
// user's word is needed after all.
Json asks_after_all(Json review, const std::string& reason) {
    review["decision"] = "ask_user";
    review["reason"] = fill_slots(exec_texts::cannot_confine, {reason});
    return review;
}

} // namespace

std::string run_shell(std::string_view command, const ShellOptions& options) {
    return run_shell_answer(command, options).text;
}

ToolAnswer run_shell_answer(std::string_view command, const ShellOptions& options) {
    const std::string_view trimmed = trim(command);
    if (trimmed.empty()) return answer_refused(std::string(exec_texts::no_command));
    const Json review = review_command(trimmed, "run_shell", options.cancel);
    const std::string decision = text_or(review, "decision");
    if (decision == "deny") return answer_refused(fill_slots(exec_texts::denied, {to_compact(review)}));
    if (decision != "approve") return answer_refused(fill_slots(exec_texts::needs_confirmation, {to_compact(review)}));

    // Allowed on a card or by an approved prefix: full access, as the user
    // said. Anything else that got here runs confined, or not without the
    // user.
    const std::string folder = command_folder();
    const CommandAccess access = is_command_approved(trimmed) ? CommandAccess::Full : CommandAccess::Confined;
    if (access == CommandAccess::Confined) {
        if (const std::optional<std::string> refusal = confinement_refusal(folder))
            return answer_refused(fill_slots(exec_texts::needs_confirmation, {to_compact(asks_after_all(review, *refusal))}));
    }
    // The system's own shell, whatever the user's PATH puts first: the
    // policy read the command as dash reads it.
    const CommandOutcome outcome = run_child(command_spawn({"/bin/sh", "-c", std::string(trimmed)}, folder, access),
                                             options.time_limit, options.cancel);
    if (outcome.timed_out) return answer_failed(std::string(exec_texts::timed_out));
    if (outcome.error) return answer_failed(fill_slots(exec_texts::run_failed, {*outcome.error}));
    // No exit code: a signal ended it.
    const ToolOutcome ended = outcome.exit_code == 0 ? ToolOutcome::Done : ToolOutcome::Failed;
    return {merge_command_output(outcome, k_shell_output_cap), ended};
}

CommandOutcome run_test_command(const std::string& folder, const std::string& program,
                                const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                const CancelToken* cancel, CommandAccess access) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_child(command_spawn(std::move(argv), canonical_or_as_is(folder), access), limit, cancel);
}

CommandOutcome run_python_thread(std::string_view script, std::chrono::milliseconds limit, const CancelToken* cancel) {
    // UTF-8 argv and stdout whatever the locale: a GB18030 or C locale would
    // garble or refuse every Chinese text the scripts print.
    return run_child(SpawnOptions{.argv = {"python3", "-c", std::string(script)},
                                  .environment = {{"PATH", augmented_path()}, {"PYTHONUTF8", "1"}}},
                     limit, cancel);
}

std::string join_outputs(const CommandOutcome& outcome) {
    const std::string_view out = trim(outcome.standard_output);
    const std::string_view err = trim(outcome.standard_error);
    std::string text;
    if (!out.empty() && !err.empty()) {
        text = std::string(out) + "\n" + std::string(exec_texts::stderr_marker) + std::string(err);
    } else if (!err.empty()) {
        text = std::string(exec_texts::stderr_marker) + std::string(err);
    } else {
        text = std::string(out);
    }
    if (text.empty()) {
        const bool finished = outcome.exit_code == 0 && !outcome.timed_out;
        text = finished ? exec_texts::finished_silently : exec_texts::failed_silently;
    }
    return text;
}

std::string merge_command_output(const CommandOutcome& outcome, size_t cap) {
    if (outcome.error) return *outcome.error;
    return clip_chars(looks_like_html(join_outputs(outcome)), cap, exec_texts::truncated);
}

} // namespace kelo
