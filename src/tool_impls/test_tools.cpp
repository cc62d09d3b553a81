/*
 * Answers two tool calls about a project folder: one suggests test commands for it, the other runs
 * one of them. Both read `dir` and refuse a folder that is not allowed before asking whether it
 * names a folder. A run then goes through a fixed sequence: the command is resolved to an
 * invocation, the access is chosen, the program runs, and its outcome becomes the result text.
 */
#include "tool_impls/test_tools.h"

#include <optional>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "runtime_kernel/exec.h"
#include "tool_impls/code_patch_texts.h"
#include "tool_impls/code_text.h"
#include "tool_impls/project_paths.h"
#include "tool_impls/test_commands.h"
#include "tools/tool_context.h"

namespace kelo {

namespace {

namespace texts = code_patch_texts;

// Gives one reason for each marker file found, in this order; a folder with both Cargo.toml and
// package.json gives two, one with none of the three an empty list.
std::vector<std::string> plan_reasons(const std::string& dir) {
    std::vector<std::string> reasons;
    if (names_something(join_path(dir, "Cargo.toml"))) reasons.emplace_back(texts::reason_cargo);
    if (names_something(join_path(dir, "package.json"))) reasons.emplace_back(texts::reason_npm);
    if (names_something(join_path(dir, "src-tauri/Cargo.toml"))) reasons.emplace_back(texts::reason_tauri);
    return reasons;
}

} // namespace

std::string test_plan(const Json& args) {
    const std::string dir = trimmed_arg(args, "dir");
    if (!is_allowed_project_dir(dir)) return std::string(texts::dir_invalid);
    if (!names_folder(dir)) return fill_slots(texts::plan_not_project, {base_name(dir)});
    const std::vector<std::string> reasons = plan_reasons(dir);
    const std::vector<std::string> commands = suggested_test_commands(dir);
    // The commands alone decide whether there is a plan; the reasons only explain it in the
    // answer.
    if (commands.empty()) return std::string(texts::plan_unknown);

    std::vector<std::string> lines{fill_slots(texts::plan_title, {base_name(dir)})};
    for (std::string& line : bullet_lines(commands)) lines.push_back(std::move(line));
    lines.push_back(std::string(texts::plan_reasons) + join(reasons, texts::reason_separator));
    lines.emplace_back(texts::plan_next);
    return join(lines, "\n");
}

std::string run_tests(const Json& args, const RunTestsOptions& options) {
    const std::string dir = trimmed_arg(args, "dir");
    const std::string command = trimmed_arg(args, "command");
    if (!is_allowed_project_dir(dir)) return std::string(texts::dir_invalid);
    if (!names_folder(dir)) return fill_slots(texts::tests_not_project, {base_name(dir)});
    // From here on `command` is only quoted in the answers: what runs is the working folder,
    // program and arguments of the resolved invocation.
    const std::optional<TestInvocation> invocation = resolve_test_command(dir, command);
    if (!invocation) return std::string(texts::tests_not_allowed);

    const CommandAccess access = is_true(args, k_consent_marker) ? CommandAccess::Full : CommandAccess::Confined;
    // Asked before anything starts, so a run that needs the user's confirmation has had no effect
    // yet. With the consent mark the access is Full and this question is skipped.
    if (access == CommandAccess::Confined) {
        if (const std::optional<std::string> refusal = confinement_refusal(invocation->cwd))
            return fill_slots(texts::tests_need_confirmation, {command, *refusal});
    }
    const CommandOutcome outcome = run_test_command(invocation->cwd, invocation->program, invocation->args,
                                                    options.time_limit, options.cancel, access);
    // A timeout is told first, so it wins over an error set in the same outcome. Neither answer
    // includes the command's output.
    if (outcome.timed_out) return fill_slots(texts::tests_timed_out, {command});
    if (outcome.error) return fill_slots(texts::tests_error, {*outcome.error});
    const std::string output = merge_command_output(outcome, k_test_output_chars);
    // An outcome without an exit code does not compare equal to 0, so it falls through to the
    // failed answer and is shown there as "-1".
    if (outcome.exit_code == 0) return fill_slots(texts::tests_passed, {command}) + "\n" + output;
    const std::string code = outcome.exit_code ? std::to_string(*outcome.exit_code) : "-1";
    return fill_slots(texts::tests_failed, {command, code}) + "\n" + output;
}

} // namespace kelo
