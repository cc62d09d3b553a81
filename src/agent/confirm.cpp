/*
 * Decides which tool calls of the model need the user's consent, describes them for the
 * confirmation card, and runs the ones the user agreed to. Calls become action records, the
 * records are wrapped into one request, and the request must be registered before its actions can
 * be run. The two halves meet in one process-wide list of pending actions guarded by a mutex. A
 * confirmed list runs only when each of its actions matches a live entry by tool and arguments,
 * and the entries are removed before the first tool starts, so one registration is good for one
 * run.
 */
#include "agent/confirm.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "agent/confirm_texts.h"
#include "common/clock.h"
#include "common/folder_entries.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "runtime_kernel/confined_command.h"
#include "runtime_kernel/env_millis.h"
#include "runtime_kernel/exec_policy.h"
#include "tools/agent_names.h"
#include "tools/dispatch.h"
#include "tools/mcp.h"

namespace kelo {

namespace {

namespace texts = confirm_texts;

constexpr std::string_view k_mcp_prefix = "mcp__";

// These ask whatever their arguments say; run_shell, run_tests and agent_launch are judged by
// their arguments in consent_for instead.
constexpr std::string_view k_confirmed_tools[] = {
    "move_file", "trash_path", "write_file", "code_patch", "organize_folder", "code_patch_batch",
};

std::string argument_text(const Json& args, std::string_view key) { return text_or(args, key, "?"); }

// What follows the last "/": the whole path without one, "" after a trailing "/".
std::string file_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The command is shown in both forms: the purpose comes from the call's own arguments, so it goes
// above the command and never replaces it.
std::string shell_summary(const Json& args) {
    const std::string command = argument_text(args, "command");
    const std::string purpose = text_or(args, "purpose");
    if (purpose.empty()) return fill_slots(texts::run_command, {command});
    return purpose + "\n" + std::string(texts::run_with_purpose) + command;
}

std::string mcp_summary(std::string_view tool) {
    const Json descriptor = mcp_tool_descriptor(tool);
    return fill_slots(texts::mcp_summary, {text_or(descriptor, "server", "unknown"), text_or(descriptor, "tool", "unknown")});
}

// agent_launch runs whatever program of that name is on PATH, detached;
// only the registered OpenClaw recipe starts without a look.
bool launches_unregistered_program(const Json& args) {
    // A missing name or one that is no text counts as unregistered, so the doubtful case asks.
    const Json* name = find_member(args, "name");
    return !name || !name->is_string() || !is_openclaw_agent_name(name->get_ref<const std::string&>());
}

// A test run goes ahead on its own only confined to its project folder; a
// folder that is none is refused by the tool itself.
bool tests_need_a_card(const Json& args) {
    const std::string dir(trim(text_or(args, "dir")));
    // The tests run left to right: a relative path such as "project" ends at the first one and
    // gets no card, and confinement is looked at only for an absolute path that names a folder.
    return dir.starts_with('/') && names_folder(dir) && confinement_refusal(dir).has_value();
}

// What a call needs before it runs; Denied: a command the exec policy
// refuses whatever the user says.
enum class Consent { None, Asked, Denied };

// Each verdict needs its own case: one without would drop out of the switch to the last line,
// where run_shell is not in the list and would get None.
Consent consent_for(std::string_view name, const Json& args) {
    if (name == "run_shell") {
        switch (classify_command(text_or(args, "command"))) {
        case Verdict::Allow: return Consent::None;
        case Verdict::Deny: return Consent::Denied;
        case Verdict::Ask: return Consent::Asked;
        }
    }
    if (name == "run_tests") return tests_need_a_card(args) ? Consent::Asked : Consent::None;
    if (name == "agent_launch") return launches_unregistered_program(args) ? Consent::Asked : Consent::None;
    return tool_needs_confirmation(name) ? Consent::Asked : Consent::None;
}

// An action Kelo handed to the page and that has not run yet.
struct PendingAction {
    std::string tool;
    Json args;
    // The entry is live while this is greater than the current time; at the exact millisecond it
    // has expired.
    uint64_t expires_at_ms = 0;
};

// Equal actions are kept as separate entries, each good for one claim.
class PendingActions {
public:
    void add(std::vector<PendingAction> actions, uint64_t now_ms) {
        std::lock_guard lock(m_mutex);
        // Expired entries are cleared only here, so claiming one answers Expired until the next
        // add and Unknown afterwards.
        std::erase_if(m_actions, [&](const PendingAction& action) { return action.expires_at_ms <= now_ms; });
        for (PendingAction& action : actions) m_actions.push_back(std::move(action));
    }

    enum class Claim { Claimed, Expired, Unknown };

    // Takes one remembered action per given one, all or none: a list that
    // names anything Kelo did not issue (or issued fewer times) takes nothing.
    Claim claim(const std::vector<std::pair<std::string, Json>>& wanted, uint64_t now_ms) {
        // The lock covers both the search and the removal; otherwise two claims at once could take
        // the same entry.
        std::lock_guard lock(m_mutex);
        std::vector<size_t> taken;
        bool expired = false;
        for (const auto& [tool, args] : wanted) {
            std::optional<size_t> live;
            for (size_t index = 0; index < m_actions.size() && !live; ++index) {
                // An entry already taken for this list is passed over. With one entry stored and
                // the same action given twice, the first takes index 0, the second finds nothing,
                // and the whole claim fails.
                if (std::find(taken.begin(), taken.end(), index) != taken.end()) continue;
                const PendingAction& action = m_actions[index];
                // The arguments are compared as whole values, so an action altered since it was
                // registered no longer matches.
                if (action.tool != tool || action.args != args) continue;
                if (action.expires_at_ms > now_ms)
                    live = index;
                else
                    expired = true;
            }
            // Nothing has been erased yet, so a failed claim leaves the list as it was. The
            // expired flag covers the whole given list, not just the action that failed.
            if (!live) return expired ? Claim::Expired : Claim::Unknown;
            taken.push_back(*live);
        }
        // Erasing runs from the highest index down, because each erase shifts what follows it. For
        // taken 3 and 1, entry 3 goes first and 1 still points at the right one; the other way
        // round, 3 would have become 2.
        std::sort(taken.begin(), taken.end());
        for (auto index = taken.rbegin(); index != taken.rend(); ++index)
            m_actions.erase(m_actions.begin() + static_cast<std::ptrdiff_t>(*index));
        return Claim::Claimed;
    }

private:
    std::mutex m_mutex;
    std::vector<PendingAction> m_actions;
};

// The list is made on first use and lives in memory only, so a restart forgets what was pending.
PendingActions& pending_actions() {
    static PendingActions pending;
    return pending;
}

// A null pointer and a fraction answer false. Callers read the value as uint64_t only after this
// test, so a negative number cannot turn into a huge one.
bool is_unsigned_integer(const Json* value) {
    return value && (value->is_number_unsigned() || (value->is_number_integer() && value->get<int64_t>() >= 0));
}

// The page's own expiry check: a missing, negative or fractional time counts as passed.
bool has_expired(const Json& action, uint64_t now_ms) {
    const Json* expires = find_member(action, "expires_at_ms");
    return !is_unsigned_integer(expires) || expires->get<uint64_t>() <= now_ms;
}

// Registering and claiming both go through here, so an action without args becomes null on both
// sides and still matches.
Json action_args(const Json& action) {
    const Json* args = find_member(action, "args");
    return args ? *args : Json(nullptr);
}

// Zero of both would read as full success; exec_confirmed_at refuses an empty list earlier, so
// that pair does not arrive from there.
std::string count_reply(size_t succeeded, size_t failed) {
    if (failed == 0) return fill_slots(texts::all_succeeded, {std::to_string(succeeded)});
    if (succeeded == 0) return std::string(texts::all_failed);
    return fill_slots(texts::some_failed, {std::to_string(succeeded), std::to_string(failed)});
}

} // namespace

// A call without a function gets the empty name, which no rule in consent_for matches, so it
// yields no action.
std::string tool_call_name(const Json& call) {
    const Json* function = find_member(call, "function");
    return function ? text_or(*function, "name") : std::string();
}

// Missing arguments and text that does not parse both become an empty object; JSON of another
// type, such as an array, is passed on as it is.
Json tool_call_arguments(const Json& call) {
    const Json* function = find_member(call, "function");
    const Json* arguments = function ? find_member(*function, "arguments") : nullptr;
    const std::string_view text =
        arguments && arguments->is_string() ? std::string_view(arguments->get_ref<const std::string&>()) : "{}";
    Result<Json> parsed = parse_json(text);
    if (!parsed) return Json::object();
    // Consent is the user's to give: a marker in the model's own text would
    // let an MCP call skip the confirmation card.
    if (parsed->is_object()) parsed->erase(k_consent_marker);
    return std::move(*parsed);
}

uint64_t confirm_now_ms() {
    const int64_t now = now_unix_ms();
    // A clock set before 1970 counts as 0, since a plain cast would give a huge time at which
    // everything has expired.
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// The variable can shorten the time to live but not lengthen it past the built-in value.
uint64_t confirm_ttl_ms() { return std::min(env_millis(k_confirm_ttl_variable, k_confirm_ttl_ms), k_confirm_ttl_ms); }

// Rounded up, so that a short time does not show as 0: 1500 ms gives 2499 / 1000 = 2, and 1 ms
// gives 1.
uint64_t confirm_ttl_seconds() { return (confirm_ttl_ms() + 999) / 1000; }

uint64_t confirm_expiry(uint64_t now_ms) {
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    const uint64_t ttl = confirm_ttl_ms();
    // The comparison subtracts instead of adding, because a sum that wrapped round would put the
    // expiry in the past.
    return now_ms > largest - ttl ? largest : now_ms + ttl;
}

bool tool_needs_confirmation(std::string_view tool) {
    if (tool.starts_with(k_mcp_prefix)) return mcp_tool_needs_confirmation(tool);
    for (std::string_view name : k_confirmed_tools)
        if (tool == name) return true;
    return false;
}

// The actions keep the order of the calls. Calls that need no consent are left out, so the result
// may be shorter than the input or empty.
std::vector<Json> pick_confirm_calls(const std::vector<Json>& calls, uint64_t now_ms) {
    std::vector<Json> actions;
    for (const Json& call : calls) {
        const std::string name = tool_call_name(call);
        Json args = tool_call_arguments(call);
        const Consent consent = consent_for(name, args);
        if (consent == Consent::None) continue;
        Json action = Json::object();
        // The summary has to be made before args is moved into the action further down.
        action["summary"] = action_summary(name, args);
        // The page offers no consent for it: nothing the user says makes it run.
        if (consent == Consent::Denied) {
            action["denied"] = true;
            action["summary"] = action["summary"].get<std::string>() + std::string(texts::denied_suffix);
        }
        action["args"] = std::move(args);
        action["created_at_ms"] = now_ms;
        action["expires_at_ms"] = confirm_expiry(now_ms);
        action["tool"] = name;
        action["ttl_seconds"] = confirm_ttl_seconds();
        actions.push_back(std::move(action));
    }
    return actions;
}

std::string action_summary(std::string_view tool, const Json& args) {
    if (tool == "run_shell") return shell_summary(args);
    if (tool == "move_file")
        return fill_slots(texts::move_summary,
                    {file_name(argument_text(args, "from")), file_name(argument_text(args, "to"))});
    // Just the name, because confirm_request_summary adds the wording when all actions are
    // trash_path.
    if (tool == "trash_path") return file_name(argument_text(args, "path"));
    if (tool == "write_file") return fill_slots(texts::write_summary, {file_name(argument_text(args, "path"))});
    if (tool == "code_patch") return fill_slots(texts::patch_summary, {file_name(argument_text(args, "path"))});
    if (tool == "organize_folder") {
        const std::string path = argument_text(args, "path");
        return fill_slots(texts::organize_summary, {file_name(path), std::to_string(count_visible_entries(path))});
    }
    if (tool.starts_with(k_mcp_prefix)) return mcp_summary(tool);
    if (tool == "agent_launch") return fill_slots(texts::launch_summary, {std::string(trim(argument_text(args, "name")))});
    return fill_slots(texts::other_summary, {tool});
}

std::vector<std::string> action_summaries(const std::vector<Json>& actions) {
    std::vector<std::string> out;
    out.reserve(actions.size());
    for (const Json& action : actions) out.push_back(text_or(action, "summary", "?"));
    return out;
}

std::string confirm_request_summary(const std::vector<Json>& actions) {
    const std::vector<std::string> summaries = action_summaries(actions);
    // The empty test is needed because all_of is true for an empty list, which would then be
    // worded as trashing 0 items.
    const bool all_trash = !actions.empty() && std::all_of(actions.begin(), actions.end(), [](const Json& action) {
        const Json* tool = find_member(action, "tool");
        return tool && tool->is_string() && tool->get_ref<const std::string&>() == "trash_path";
    });
    if (!all_trash) return join(summaries, ";");
    if (summaries.size() == 1) return fill_slots(texts::trash_one, {summaries.front()});
    return fill_slots(texts::trash_many, {std::to_string(summaries.size()), join(summaries, texts::enumeration_comma)});
}

// Pass the now_ms given to pick_confirm_calls, so that the request and its actions carry the same
// times.
Json build_confirm_request(const std::vector<Json>& actions, uint64_t now_ms) {
    Json request = Json::object();
    request["actions"] = Json::array();
    for (const Json& action : actions) request["actions"].push_back(action);
    request["created_at_ms"] = now_ms;
    request["expires_at_ms"] = confirm_expiry(now_ms);
    request["kind"] = "confirm";
    // Set only when all actions are denied; with one denied out of two, the mark stays on that
    // action alone.
    if (!actions.empty() && std::all_of(actions.begin(), actions.end(), [](const Json& action) { return is_true(action, "denied"); })) request["denied"] = true;
    request["summary"] = confirm_request_summary(actions);
    request["ttl_seconds"] = confirm_ttl_seconds();
    return request;
}

void register_confirm_request(const Json& request) {
    const uint64_t now_ms = confirm_now_ms();
    const Json* actions = find_member(request, "actions");
    if (!actions || !actions->is_array()) return;
    std::vector<PendingAction> pending;
    for (const Json& action : *actions) {
        const Json* expires = find_member(action, "expires_at_ms");
        // Only what a claim compares is kept. An action without a usable expiry gets the full time
        // to live from now.
        pending.push_back(PendingAction{
            .tool = text_or(action, "tool"),
            .args = action_args(action),
            .expires_at_ms = is_unsigned_integer(expires) ? expires->get<uint64_t>() : confirm_expiry(now_ms),
        });
    }
    pending_actions().add(std::move(pending), now_ms);
}

ConfirmedRun exec_confirmed(const Json& actions, const ToolCallContext& context) {
    return exec_confirmed_at(actions, confirm_now_ms(), context);
}

// A refusal carries no outcomes, which is how confirmed_run_succeeded tells it from a run. One
// expired action refuses the whole list. The claim then checks the remembered expiry too, so a
// later time written into the given list does not extend the consent.
ConfirmedRun exec_confirmed_at(const Json& actions, uint64_t now_ms, const ToolCallContext& context) {
    const auto refusal = [](std::string_view text) { return ConfirmedRun{std::string(text), {}}; };
    if (!actions.is_array() || actions.empty()) return refusal(texts::no_actions);
    for (const Json& action : actions)
        if (has_expired(action, now_ms)) return refusal(texts::expired);

    std::vector<std::pair<std::string, Json>> wanted;
    for (const Json& action : actions) wanted.emplace_back(text_or(action, "tool"), action_args(action));
    // The entries are used up before any tool starts, so an action that fails needs a new
    // confirmation to be tried again.
    switch (pending_actions().claim(wanted, now_ms)) {
    case PendingActions::Claim::Claimed: break;
    case PendingActions::Claim::Expired: return refusal(texts::expired);
    case PendingActions::Claim::Unknown: return refusal(texts::not_pending);
    }

    ConfirmedRun run;
    std::string last_text;
    for (size_t index = 0; index < actions.size(); ++index) {
        // wanted was filled from actions in order, so one index serves both. A failed action does
        // not stop the ones after it.
        const auto& [tool, args] = wanted[index];
        approve_shell_prefix(actions[index]);
        ToolAnswer answer = dispatch_tool_answer(tool, mark_confirmed_args(tool, args), context);
        run.outcomes.push_back(answer.outcome);
        last_text = std::move(answer.text);
    }
    // A single action answers with the tool's own text; several answer with counts, such as 2
    // succeeded and 1 failed.
    if (run.outcomes.size() == 1) {
        run.answer = std::move(last_text);
        return run;
    }
    const auto succeeded =
        static_cast<size_t>(std::count_if(run.outcomes.begin(), run.outcomes.end(), action_succeeded));
    run.answer = count_reply(succeeded, run.outcomes.size() - succeeded);
    return run;
}

bool action_succeeded(ToolOutcome outcome) { return outcome == ToolOutcome::Done; }

bool confirmed_run_succeeded(const ConfirmedRun& run) {
    // all_of is true for no outcomes, so without the first test a refused run would count as a
    // success.
    return !run.outcomes.empty() && std::all_of(run.outcomes.begin(), run.outcomes.end(), action_succeeded);
}

// The mark goes on a copy and only after the claim: tool_call_arguments strips it from the model's
// calls, so marked arguments would not equal the remembered ones.
Json mark_confirmed_args(std::string_view tool, const Json& args) {
    Json marked = args;
    if ((tool.starts_with(k_mcp_prefix) || tool == "run_tests") && marked.is_object()) marked[k_consent_marker] = true;
    return marked;
}

void approve_shell_prefix(const Json& action) {
    const Json* tool = find_member(action, "tool");
    if (!tool || !tool->is_string() || tool->get_ref<const std::string&>() != "run_shell") return;
    const Json* args = find_member(action, "args");
    const Json* command = args ? find_member(*args, "command") : nullptr;
    if (!command || !command->is_string()) return;
    const std::string_view trimmed = trim(command->get_ref<const std::string&>());
    // The command is classified afresh, as the action's own denied mark is not looked at here; a
    // blank or denied command is not remembered.
    if (trimmed.empty() || classify_command(trimmed) == Verdict::Deny) return;
    // A chain or a state change is remembered by its whole text, anything
    // else by its prefix. Not remembering it only means the user is asked again.
    (void)approve_command(trimmed);
}

} // namespace kelo
