#include "runtime/trace_io.h"

#include <cstdio>

#include "common/clock.h"
#include "common/file_lock.h"
#include "common/files.h"
#include "common/record_failures.h"
#include "common/text.h"
#include "platform/date_text.h"
#include "platform/paths.h"
#include "runtime/analysis.h"
#include "runtime/message_list.h"
#include "runtime/redact.h"
#include "runtime/rollout_format.h"
#include "runtime/task_state.h"
#include "runtime/turn_evidence.h"
#include "runtime_kernel/command_environment.h"
#include "runtime_kernel/confined_command.h"
#include "runtime_kernel/exec_policy.h"
#include "runtime_kernel/sandbox.h"
#include "tools/mcp.h"
#include "tools/tool_context.h"

namespace kelo {

namespace {

constexpr std::string_view k_tool_line_schema = "kelo.trace.tool.v1";
constexpr std::string_view k_turn_line_schema = "kelo.trace.turn.v1";

// HOME when it is set and valid UTF-8 (possibly empty); otherwise none.
std::optional<std::string> trace_home() {
    std::optional<std::string> home = env_value("HOME");
    if (!home || !is_valid_utf8(*home)) return std::nullopt;
    return home;
}

std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

bool usable(std::optional<std::string_view> home) { return home && !home->empty() && is_valid_utf8(*home); }

struct Permission {
    Json policy_decision = nullptr;
    bool sandboxed = false;
    Json sandbox_mode = nullptr;
    Json source = nullptr;
};

// A command that cannot run confined runs only once the user allowed it,
// and then in full access.
void set_command_mode(Permission& permission, const std::string& folder, CommandAccess access) {
    const SandboxMode mode = command_sandbox_mode(folder, access);
    permission.sandboxed = mode != SandboxMode::FullAccess;
    permission.sandbox_mode = std::string(sandbox_mode_text(mode));
}

// Names are compared exactly: "Run_Shell" or "mcp_x" are ordinary tools.
Permission permission_of(std::string_view tool, const Json& args) {
    Permission permission;
    if (tool.substr(0, 5) == "mcp__") {
        permission.source = mcp_tool_descriptor(tool);
        permission.sandbox_mode = "external-mcp-stdio";
        if (text_or(permission.source, "trust") == "deny") {
            permission.policy_decision = "deny";
        } else if (is_true(args, k_consent_marker)) {
            permission.policy_decision = "confirmed";
        } else if (mcp_tool_needs_confirmation(tool)) {
            permission.policy_decision = "ask";
        } else {
            permission.policy_decision = "allow";
        }
    } else if (tool == "run_shell") {
        const std::string command = text_or(args, "command");
        const Verdict verdict = classify_command(command);
        permission.policy_decision = std::string(verdict_word(verdict));
        // As run_shell runs it: approved by the user in full, else confined.
        const CommandAccess access = is_command_approved(command) ? CommandAccess::Full : CommandAccess::Confined;
        set_command_mode(permission, command_folder(), access);
    } else if (tool == "run_tests") {
        permission.policy_decision = "allow";
        const CommandAccess access = is_true(args, k_consent_marker) ? CommandAccess::Full : CommandAccess::Confined;
        set_command_mode(permission, std::string(trim(text_or(args, "dir"))), access);
    }
    return permission;
}

std::string_view result_status_of(const Json& analysis) {
    const Json* ok = find_member(analysis, "ok");
    if (ok && ok->is_boolean() && !ok->get<bool>()) return "fail";
    const Json* warning = find_member(analysis, "warning");
    if (warning && warning->is_boolean() && warning->get<bool>()) return "warn";
    return "ok";
}

// Ids tried for one new task before its files are given up; each one
// taken is another task's.
constexpr int k_task_id_attempts = 1000;

// The id of the task a turn continues. A task id names files in the tasks
// folder: one read back from a damaged latest.json must not lead outside it.
std::optional<std::string> continued_task_id(const std::optional<Json>& previous) {
    if (!previous) return std::nullopt;
    std::string stored = text_or(*previous, "task_id");
    if (!is_plain_session_id(stored)) return std::nullopt;
    return stored;
}

// The task's own file, made exclusively for a new task: an id that names a
// file already (another process's clock gave the same reading) is another
// task's, and the next free one is taken. Answers the text written, or none
// when the task's files cannot be written.
std::optional<std::string> write_own_task_file(const std::string& folder, Json& written, bool new_task) {
    for (int attempt = 0; attempt < k_task_id_attempts; ++attempt) {
        if (attempt > 0) written["task_id"] = clock_id("task-");
        const std::string text = to_pretty(written);
        const std::string path = folder + "/" + written.at("task_id").get<std::string>() + ".json";
        if (!new_task) {
            if (Result<void> saved = write_file_atomic(path, text); !saved) {
                report_record_failure(RecordFile::TaskState, path, saved.error());
            }
            return text;
        }
        Result<bool> made = write_file_exclusive(path, text);
        if (!made) {
            report_record_failure(RecordFile::TaskState, path, made.error());
            return std::nullopt;
        }
        if (*made) return text;
    }
    report_record_failure(RecordFile::TaskState, folder, make_error("task: no free task id"));
    return std::nullopt;
}

void write_task_files(const std::string& folder, const Json& record, TurnKind kind, bool new_task) {
    if (Result<void> made = create_folder(folder); !made)
        return report_record_failure(RecordFile::TaskState, folder, made.error());
    (void)create_folder(folder + "/archive");
    // Every process's task files are written under one lock ("tasks.lock"
    // beside the folder): each rewrite goes through the file's one
    // temporary name, and a new task's id is taken by one writer at a time.
    const Result<FileLock> lock = FileLock::acquire(folder);
    if (!lock) return report_record_failure(RecordFile::TaskState, folder, lock.error());
    // The task id would be masked as a key and the manifest paths must stay
    // usable for undoing changes, so both are stored as they are.
    Json written = redact_json(record);
    written["task_id"] = record.at("task_id");
    written["rollback_manifests"] = record.at("rollback_manifests");
    const std::optional<std::string> text = write_own_task_file(folder, written, new_task);
    if (!text) return;
    const std::string task_id = written.at("task_id").get<std::string>();
    const auto write = [&](const std::string& path) {
        if (Result<void> saved = write_file_atomic(path, *text); !saved)
            report_record_failure(RecordFile::TaskState, path, saved.error());
    };

    const bool user_task = kind == TurnKind::User;
    if (user_task) write(folder + "/latest.json");
    if (is_true(record, "active")) {
        if (user_task) write(folder + "/active.json");
        return;
    }
    if (user_task) (void)std::remove((folder + "/active.json").c_str());
    // Most tasks are archived once: their file is made whole without a name,
    // since a temporary name of this task's own would stay after a kill.
    const std::string archived = folder + "/archive/" + task_id + ".json";
    const Result<bool> made = write_file_exclusive(archived, *text);
    if (!made) return report_record_failure(RecordFile::TaskState, archived, made.error());
    if (!*made) write(archived);
}

void update_task_state(const std::string& folder, const TurnRecord& turn, const std::string& session_id,
                       const std::string& parent_session_id, const Json& steps, const Json& evidence) {
    const std::string date = date_text();
    // Only a user's turn may continue the user's task; the others start their own.
    const std::optional<Json> previous = turn.kind == TurnKind::User ? turn.continued_task : std::nullopt;
    const std::optional<std::string> continued = continued_task_id(previous);
    const std::string task_id = continued ? *continued : clock_id("task-");
    const std::string objective = task_objective(previous, turn.prompt);

    Json record = build_task_state(task_id, date, objective, steps, evidence, turn.reply, turn.objective_kind);
    record["session_id"] = session_id;
    record["turn_id"] = turn.turn_id;
    record["parent_session_id"] = parent_session_id;
    if (previous) continue_task_state(record, *previous);
    write_task_files(folder, record, turn.kind, !continued);
}

} // namespace

Result<void> append_jsonl(const std::string& path, const Json& value) { return append_line(path, to_compact(value)); }

namespace {

void append_trace_line(const std::string& path, const Json& line) {
    if (Result<void> appended = append_jsonl(path, redact_json(line)); !appended)
        report_record_failure(RecordFile::Trace, path, appended.error());
}

} // namespace

std::string trace_log_path(std::optional<std::string_view> home, std::string_view root) {
    if (usable(home)) return std::string(*home) + "/.kelo/trace.jsonl";
    return join_path(root, ".kelo/trace.jsonl");
}

std::optional<std::string> task_state_dir(std::optional<std::string_view> home) {
    if (!usable(home)) return std::nullopt;
    return std::string(*home) + "/.kelo/tasks";
}

void trace_tool_call(const ToolCallTrace& call) {
    const std::optional<std::string> home = trace_home();
    if (!usable(as_view(home))) return;
    const std::string path = trace_log_path(as_view(home));
    (void)create_folder(parent_path(path));

    const Json analysis = analyze_tool_result(call.result);
    Permission permission = permission_of(call.tool, call.args);
    Json line = Json::object();
    line["schema"] = k_tool_line_schema;
    line["ts"] = date_text();
    line["session_id"] = call.session_id;
    line["turn_id"] = call.turn_id;
    line["step"] = call.step;
    line["tool"] = call.tool;
    line["args_digest"] = call.args;
    line["result_status"] = result_status_of(analysis);
    line["elapsed_ms"] = call.elapsed_ms;
    line["sandboxed"] = permission.sandboxed;
    line["sandbox_mode"] = std::move(permission.sandbox_mode);
    line["policy_decision"] = std::move(permission.policy_decision);
    line["source"] = std::move(permission.source);
    line["retry_of"] = call.retry_of ? Json(*call.retry_of) : Json(nullptr);
    append_trace_line(path, line);
}

void record_turn(const TurnRecord& turn, std::string_view root) {
    const std::string session_id(turn.session_id);
    const std::optional<std::string> home = trace_home();
    const std::string path = trace_log_path(as_view(home), root);
    (void)create_folder(parent_path(path));

    const Json steps = collect_tool_steps(turn.messages);
    const Json evidence = analyze_turn_evidence(steps);
    uint64_t steps_count = 0;
    for (const Json& step : steps) {
        if (find_member(step, "tool")) ++steps_count;
    }
    const std::string status = text_or(evidence, "status");
    const std::string parent_session_id(turn.parent_session_id);

    Json line = Json::object();
    line["schema"] = k_turn_line_schema;
    line["ts"] = date_text();
    line["session_id"] = session_id;
    line["parent_session_id"] = parent_session_id;
    line["turn_id"] = turn.turn_id;
    line["user"] = turn.prompt;
    line["runtime"] = turn.runtime;
    line["steps"] = steps;
    line["steps_count"] = steps_count;
    line["summary"] = evidence;
    line["ok"] = status == "ok" || status == "no_tools";
    line["reply"] = turn.reply;

    if (const std::optional<std::string> folder = task_state_dir(as_view(home))) {
        update_task_state(*folder, turn, session_id, parent_session_id, steps, evidence);
    }
    // After the task files, so a reader that sees the turn line sees its task state.
    append_trace_line(path, line);
}

} // namespace kelo
