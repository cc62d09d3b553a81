#include "runtime_kernel/exec.h"

#include <filesystem>
#include <system_error>

#include "config/system_helpers.h"
#include "common/html_filter.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/process.h"
#include "runtime_kernel/command_environment.h"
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

CommandOutcome run_child(std::vector<std::string> argv, std::string folder,
                         std::optional<std::chrono::milliseconds> limit, const CancelToken* cancel,
                         std::vector<EnvironmentChange> environment) {
    const ProcessOptions options{
        .spawn = {.argv = std::move(argv), .environment = std::move(environment), .working_folder = std::move(folder)},
        .capture_limit = k_capture_limit,
        .time_limit = limit,
        .cancel = cancel,
    };
    Result<ProcessResult> run = run_process(options);
    CommandOutcome outcome;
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

    // The system's own shell, whatever the user's PATH puts first: the
    // policy read the command as dash reads it.
    const std::string folder = command_folder();
    const CommandOutcome outcome = run_child({"/bin/sh", "-c", std::string(trimmed)}, folder, options.time_limit,
                                             options.cancel, command_environment(folder));
    if (outcome.timed_out) return answer_failed(std::string(exec_texts::timed_out));
    if (outcome.error) return answer_failed(fill_slots(exec_texts::run_failed, {*outcome.error}));
    // No exit code: a signal ended it.
    const ToolOutcome ended = outcome.exit_code == 0 ? ToolOutcome::Done : ToolOutcome::Failed;
    return {merge_command_output(outcome, k_shell_output_cap), ended};
}

CommandOutcome run_test_command(const std::string& folder, const std::string& program,
                                const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                const CancelToken* cancel) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string where = canonical_or_as_is(folder);
    return run_child(std::move(argv), where, limit, cancel, command_environment(where));
}

CommandOutcome run_python_thread(std::string_view script, std::chrono::milliseconds limit, const CancelToken* cancel) {
    // UTF-8 argv and stdout whatever the locale: a GB18030 or C locale would
    // garble or refuse every Chinese text the scripts print.
    return run_child({"python3", "-c", std::string(script)}, "", limit, cancel,
                     {{"PATH", augmented_path()}, {"PYTHONUTF8", "1"}});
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
