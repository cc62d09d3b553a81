/*
 * Starts an outside agent and answers with one of the fixed texts. agent_launch hands OpenClaw
 * over to open_program; another name must pass is_plain_agent_name before it is looked up on PATH
 * and then among the application bundles. open_program tries a running gateway, a bundle, the
 * command and last the source checkout. The first one found decides, so a failed start does not
 * fall through to the next. Commands go through spawn_detached_logged, which watches the child
 * briefly before its pid counts as a success.
 */
#include "tool_impls/agent_launch.h"

#include <algorithm>
#include <array>
#include <memory>

#include "common/files.h"
#include "common/text.h"
#include "platform/channel.h"
#include "platform/desktop.h"
#include "platform/detached_process.h"
#include "platform/paths.h"
#include "platform/process_run.h"
#include "platform/process_spawn.h"
#include "tool_impls/agent_texts.h"
#include "tool_impls/router_args.h"

namespace kelo {

namespace {

namespace texts = agent_texts;

// The command and the source checkout share this log name, so either way of starting the gateway
// appends to the same file.
constexpr std::string_view k_openclaw_log = "openclaw-gateway";
// One of these must stand in the command line, since pgrep's own pattern is too wide: "812 vim
// openclaw.txt" matches the pattern but holds no marker, while "812 node /srv/openclaw.mjs" does.
constexpr std::array<std::string_view, 4> k_openclaw_process_markers = {"openclaw.mjs", "gateway:watch",
                                                                        "scripts/run-node.mjs", "/bin/openclaw"};
constexpr std::array<std::string_view, 2> k_openclaw_bundles = {"OpenClaw.app", "OpenClaw Onboard.app"};

// An unset variable, "0" and "true" all count as off.
bool switch_on(const char* name) { return env_value(name) == std::optional<std::string>("1"); }

// Covers the C0 range, DEL and the C1 range: 0x1f, 0x7f and 0x9f are controls, 0x20 and 0xa0 are
// not.
bool is_control(char32_t code_point) { return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f); }

// The code is read by kind: a signal number when the child was signalled, otherwise its exit
// status, as in "exit 127".
std::string exit_reason(const ExitStatus& status) {
    if (status.kind == ExitKind::Signalled) return fill_slots(texts::signalled_at_once, {std::to_string(status.code)});
    return fill_slots(texts::exited_at_once, {std::to_string(status.code)});
}

// An exit status we could not learn (someone else reaped the child) is -1.
bool is_failure(const ExitStatus& status) { return status.kind == ExitKind::Signalled || status.code > 0; }

// Whether `open` (here the desktop's opener) opened the bundle.
bool opened(const std::string& bundle, const LaunchOptions& options) {
    const Result<int> code = shell_open(bundle, {.time_limit = options.open_limit, .cancel = options.lookup.cancel});
    // An error from the opener, such as its time limit running out, counts as not opened just like
    // a non-zero code.
    return code && *code == 0;
}

std::optional<std::string> first_existing(const std::vector<std::string>& paths) {
    // The order of `paths` is the order of preference; an empty list gives nullopt.
    const auto found = std::find_if(paths.begin(), paths.end(), path_exists);
    if (found == paths.end()) return std::nullopt;
    return *found;
}

// The first line of `pgrep -fa openclaw` that shows a gateway or the
// command. procps' `-fl` prints only the process name, which never holds a
// marker, so the whole command line is asked for.
std::optional<std::string> running_openclaw(const AgentLookup& lookup) {
    Result<ProcessResult> run = run_process({.spawn = {.argv = {"pgrep", "-fa", "openclaw"}},
                                             .stderr_mode = OutputMode::Discard,
                                             .time_limit = lookup.command_limit,
                                             .cancel = lookup.cancel});
    // pgrep exits with 1 when nothing matches, so "no such process" and "pgrep could not run" both
    // give nullopt, and open_program goes on to start OpenClaw itself.
    if (!run || !run->success()) return std::nullopt;
    for (std::string line : split(utf8_lossy(run->standard_output), '\n')) {
        if (line.ends_with('\r')) line.pop_back();
        if (contains_any(line, k_openclaw_process_markers)) return line;
    }
    return std::nullopt;
}

std::string source_setup_hint(const std::string& folder) { return fill_slots(texts::openclaw_setup_hint, {folder}); }

// The source checkout in HOME/openclaw, started with pnpm or corepack.
ToolAnswer open_openclaw_source(bool real_launch_disabled, const std::string& log, const LaunchOptions& options) {
    const std::string folder = agent_home() + "/openclaw";
    // The checks go from the folder to its files, its dependencies and the package runner, so the
    // answer names the first step the user still has to take.
    if (!path_exists(folder)) return answer_failed(fill_slots(texts::openclaw_missing, {folder}));
    if (!path_exists(folder + "/openclaw.mjs") || !path_exists(folder + "/package.json"))
        return answer_failed(fill_slots(texts::openclaw_source_invalid, {folder}));
    const std::string next = source_setup_hint(folder);
    if (!path_exists(folder + "/node_modules"))
        return answer_failed(fill_slots(texts::openclaw_dependencies_missing, {folder, next}));
    const bool pnpm = command_on_path("pnpm", options.lookup);
    const bool corepack = command_on_path("corepack", options.lookup);
    if (!pnpm && !corepack) return answer_failed(fill_slots(texts::openclaw_pnpm_missing, {folder, next}));
    // Tested last, so with the launch switched off the folder and runner checks above still give
    // their own answers; only a checkout that would have been started gets this refusal.
    if (real_launch_disabled) return answer_refused(fill_slots(texts::openclaw_launch_disabled, {folder, next}));
    // pnpm wins when both are there. The checkout must be the working folder because gateway:watch
    // is looked up as a script in its package.json.
    const Result<uint32_t> pid =
        pnpm ? spawn_detached_logged("pnpm", {"gateway:watch"}, folder, log, options)
             : spawn_detached_logged("corepack", {"pnpm", "gateway:watch"}, folder, log, options);
    if (!pid) return answer_failed(fill_slots(texts::openclaw_source_start_failed, {pid.error().text, log}));
    return answer_done(fill_slots(pnpm ? texts::openclaw_pnpm_started : texts::openclaw_corepack_started,
                                  {std::to_string(*pid), log}));
}

} // namespace

std::string open_program_log_path(std::string_view log_name) {
    return agent_home() + "/.kelo/open-programs/" + std::string(log_name) + ".log";
}

Result<uint32_t> spawn_detached_logged(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::optional<std::string>& working_folder, const std::string& log_path,
                                       const LaunchOptions& options) {
    const std::string folder = parent_path(log_path);
    // A bare file name has no parent, and then there is no folder to make.
    if (!folder.empty()) {
        if (Result<void> made = create_folder(folder); !made)
            return make_error(std::string(texts::log_folder_failed) + made.error().text);
    }
    // The program itself comes first, as argv[0]; {"pnpm", "gateway:watch"} is one such list.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Shared with the exit callback, because a program that keeps running ends long after this
    // function has returned and its status still needs a channel to go to.
    auto ended = std::make_shared<Channel<ExitStatus>>();
    Result<pid_t, DetachedFailure> started = spawn_detached_process({
        .spawn = {.argv = std::move(argv), .working_folder = working_folder.value_or("")},
        .output_path = log_path,
        .output_limit = options.log_limit,
        .on_exit = [ended](ExitStatus status) { ended->send(status); },
    });
    if (!started) {
        const DetachedFailure& failure = started.error();
        // The stage picks the leading text, so the caller's one-line answer tells a log that could
        // not be opened from a program that could not be started.
        const std::string_view head = failure.stage == DetachedStage::OutputFile ? texts::log_open_failed
                                      : failure.stage == DetachedStage::Duplicate ? texts::log_duplicate_failed
                                                                                  : texts::start_failed;
        return make_error(std::string(head) + failure.text);
    }
    // A pid alone proves little: a program that dies at once (a bad
    // argument, a missing dependency) would read as launched.
    if (const std::optional<ExitStatus> status = ended->receive_for(options.early_exit_window); status && is_failure(*status))
        return make_error(exit_reason(*status));
    // Reached when no status came within the window, 500 ms by default, and also when the child
    // ended with 0 or an unknown status in it: a command that hands its work on and quits at once
    // counts as started.
    return static_cast<uint32_t>(started.value());
}

bool is_plain_agent_name(std::string_view name) {
    // A leading "-" could be read as an option and a leading "." covers "..", ".hidden" and
    // relative paths.
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    // Decoded first because the control test is about code points, not bytes: "ß" is C3 9F in
    // UTF-8, and its second byte alone would fall in the C1 range.
    const std::u32string code_points = decode_utf8(name);
    return std::none_of(code_points.begin(), code_points.end(),
                        [](char32_t c) { return c == U'/' || is_control(c); });
}

ToolAnswer agent_launch(const Json& args, const LaunchOptions& options) {
    const std::string raw_name = text_argument(args, "name");
    if (raw_name.empty()) return answer_refused(std::string(texts::launch_name_empty));
    const std::string name = normalize_agent_name(raw_name);
    // From here on the answer carries open_program's texts, so a failure begins with
    // "open_program_failed" though agent_launch was called.
    if (is_openclaw_agent_name(name)) {
        const Json* mode = find_member(args, "mode");
        return open_program(Json{{"mode", mode ? *mode : Json()}, {"name", "openclaw"}}, options);
    }
    // Else the model, or a page it read, could start any program by path
    // and put a log anywhere.
    if (!is_plain_agent_name(name)) return answer_refused(fill_slots(texts::agent_not_installed, {raw_name}));
    // The name holds no "/" by now, so the log stays in its folder; the "agent-" prefix keeps it
    // apart from the gateway's log. For "foo" the file is agent-foo.log.
    const std::string log = open_program_log_path("agent-" + name);
    // A command on PATH is preferred to a bundle, and the resolved path is what gets started and
    // reported.
    if (std::optional<std::string> command = which_path(name, options.lookup)) {
        const Result<uint32_t> pid = spawn_detached_logged(*command, {}, std::nullopt, log, options);
        if (!pid) return answer_failed(fill_slots(texts::command_start_failed, {raw_name, pid.error().text}));
        return answer_done(fill_slots(texts::command_started, {raw_name, *command, std::to_string(*pid), log}));
    }
    const std::optional<std::string> bundle = first_existing(agent_bundle_paths(name, options.lookup));
    if (!bundle) return answer_failed(fill_slots(texts::agent_not_installed, {raw_name}));
    // No pid or log is reported here, since the desktop's opener starts the application and only
    // its exit code is known.
    if (!opened(*bundle, options)) return answer_failed(fill_slots(texts::app_open_failed, {raw_name, *bundle}));
    return answer_done(fill_slots(texts::app_opened, {raw_name, *bundle}));
}

ToolAnswer open_program(const Json& args, const LaunchOptions& options) {
    // Only lower-cased, not passed through normalize_agent_name, which is why "open claw" is
    // listed as a second spelling below.
    const std::string name = to_lower(text_argument(args, "name"));
    if (name.empty()) return answer_refused(std::string(texts::program_name_empty));
    if (name != "openclaw" && name != "open claw") return answer_refused(fill_slots(texts::unknown_program, {name}));
    // When on, the process scan, the bundles and the command are all skipped and only the checks
    // of the source checkout remain, so nothing is started or opened.
    const bool real_launch_disabled = switch_on("KELO_TEST_DISABLE_AGENT_REAL_LAUNCH");
    if (!real_launch_disabled && !switch_on("KELO_TEST_DISABLE_AGENT_PROCESS_SCAN")) {
        // A gateway that already runs answers as opened, which keeps a repeated call from starting
        // a second one.
        if (std::optional<std::string> line = running_openclaw(options.lookup))
            return answer_done(fill_slots(texts::openclaw_running, {*line}));
    }
    const std::string log = open_program_log_path(k_openclaw_log);
    if (!real_launch_disabled) {
        std::vector<std::string> bundles;
        // The array's order decides which bundle is opened when both are installed.
        for (std::string_view bundle : k_openclaw_bundles)
            bundles.push_back(options.lookup.applications_root + "/" + std::string(bundle));
        if (const std::optional<std::string> bundle = first_existing(bundles)) {
            if (!opened(*bundle, options)) return answer_failed(fill_slots(texts::openclaw_app_open_failed, {*bundle}));
            return answer_done(fill_slots(texts::openclaw_app_opened, {*bundle}));
        }
        if (command_on_path("openclaw", options.lookup)) {
            const Result<uint32_t> pid =
                spawn_detached_logged("openclaw", {"gateway"}, std::nullopt, log, options);
            if (!pid) return answer_failed(fill_slots(texts::openclaw_cli_start_failed, {pid.error().text, log}));
            return answer_done(fill_slots(texts::openclaw_cli_started, {std::to_string(*pid), log}));
        }
    }
    return open_openclaw_source(real_launch_disabled, log, options);
}

} // namespace kelo
