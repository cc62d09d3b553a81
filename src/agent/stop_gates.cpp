/*
 * Judges a turn's answer by substring searches over word lists and by the analysis of its tool
 * results. observation_gate handles turns without a tool message and evidence_sufficiency_gate
 * those with one, so on the same messages at most one of the two speaks. completion_gate and
 * evidence_sufficiency_gate both take their status from gate_evidence and so agree on what failed.
 * No state is kept between calls; a returned text means the answer is not accepted yet, while
 * open_action_reply only rewords an answer.
 */
#include "agent/stop_gates.h"

#include <algorithm>
#include <vector>

#include "agent/freshness_tests.h"
#include "agent/stop_gates_texts.h"
#include "agent/task_kind.h"
#include "common/text.h"
#include "runtime/analysis.h"
#include "runtime/message_list.h"
#include "runtime/turn_evidence.h"

namespace kelo {

namespace texts = stop_gates_texts;

namespace {

constexpr size_t k_completion_hints = 4;

// One tool message is enough, whatever its result: it silences observation_gate and brings
// evidence_sufficiency_gate into play.
bool has_tool_message(std::span<const Json> messages) {
    return std::any_of(messages.begin(), messages.end(), [](const Json& message) { return has_role(message, "tool"); });
}

// The turn's evidence as the completion and evidence gates judge it. A test
// run that timed out analyses as ok, yet nothing was shown to pass: with such
// a result an "ok" turn counts as "warning" here (and only here).
Json gate_evidence(std::span<const Json> messages) {
    const Json steps = collect_tool_steps(messages);
    Json evidence = analyze_turn_evidence(steps);
    // Only an "ok" turn can be lowered. Returning here keeps "failed" from being softened to
    // "warning" by a timeout.
    if (text_or(evidence, "status") != "ok") return evidence;
    const bool timed_out = std::any_of(steps.begin(), steps.end(), [](const Json& step) {
        const Json* analysis = find_member(step, "analysis");
        return analysis && text_or(*analysis, "failure_class") == "test_timeout";
    });
    // For example, a single step with failure_class "test_timeout" in an "ok" turn gives
    // "warning", needs_repair then holds, and a reply of "done" is stopped by completion_gate.
    if (timed_out) evidence["status"] = "warning";
    return evidence;
}

std::string repair_priority(const Json& evidence) {
    return text_or(evidence, "repair_priority", texts::priority_fallback);
}

// Any other status, an unknown one included, passes as needing no repair.
bool needs_repair(std::string_view status) { return status == "warning" || status == "failed"; }

// Whether one tool result counts as the evidence the task kind needs.
bool counts_as_evidence(const TaskKind& kind, std::string_view prompt, std::string_view result, int year) {
    const Json analysis = analyze_tool_result(result);
    // A result that only warned is no evidence for any kind, even when it also says ok.
    if (!is_true(analysis, "ok") || is_true(analysis, "warning")) return false;
    const bool verified = is_true(analysis, "verified");
    const std::string_view name = kind.kind;
    if (name == "live_web") {
        // These markers are searched in the result as it came, so their case matters; the source
        // and excerpt markers below are searched in the lowered text.
        if (!verified || !contains_any(result, texts::live_web_result_markers)) return false;
        const std::string lowered = to_lower(result);
        if (!contains_any(lowered, texts::live_web_source_markers)) return false;
        // Three of the four result markers are excerpt markers as well, so this first test really
        // asks something more only of browser_observe_result, which needs "read[", "read_excerpt"
        // or "text_excerpt:" besides.
        if (!contains_any(lowered, texts::live_web_excerpt_markers) || looks_garbled(result)) return false;
        if (!is_price_topic(prompt)) return true;
        // A price needs a figure and, unless the prompt itself passes mentions_year, a sign that
        // the result is fresh for the current year.
        return has_priced_figure(result) && (mentions_year(prompt, year) || has_fresh_marker(result, year));
    }
    if (name == "app_action" || name == "program_launch")
        return verified && contains_any(result, texts::launch_verified_markers);
    // A search that reports 未找到 counts too: having looked and found nothing is an observation.
    if (name == "file_system") return verified || contains_any(result, texts::file_found_markers);
    // For these kinds any result that is ok and has no warning is enough, verified or not.
    if (name == "system_state" || name == "code_workspace") return true;
    if (name == "github_research") return verified && contains(result, texts::github_result_marker);
    if (name == "runtime_settings") return contains(result, texts::settings_marker);
    if (name == "delivery_repair" || name == "delivery_data_freshness")
        return contains(result, texts::deliver_handoff);
    // A kind without a branch above never has evidence, so a new task kind needs one here;
    // otherwise its tool turns are sent back until the reply admits a lack.
    return false;
}

// The lowered reply lists or states findings.
bool presents_findings(std::string_view lowered) {
    if (contains_any(lowered, texts::finding_words)) return true;
    // A digit alone is not a finding, nor is a unit alone: "涨了3%" counts through the 3 and the %.
    if (has_ascii_digit(lowered) && contains_any(lowered, texts::figure_unit_words)) return true;
    return contains_any(lowered, texts::list_markers);
}

// The last call of the newest message that asks for calls.
const Json* last_tool_call(std::span<const Json> messages) {
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        const Json* calls = find_member(*message, "tool_calls");
        // Skips plain replies and empty call lists, so a closing text does not hide the call made
        // before it.
        if (!calls || !calls->is_array() || calls->empty()) continue;
        // Points into the caller's messages, so it is valid only as long as they are.
        return &calls->back();
    }
    return nullptr;
}

const Json* last_tool_message(std::span<const Json> messages) {
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (has_role(*message, "tool")) return &*message;
    }
    return nullptr;
}

std::string opened_named(std::string_view name) { return std::string(texts::opened) + " " + std::string(name); }

// The reply for a successful open, or none when the tool opens nothing or the
// prompt does not ask for it.
std::optional<std::string> opened_reply(std::string_view tool, const Json& args, std::string_view lowered_prompt) {
    if (tool == "open_app" && contains_any(lowered_prompt, texts::open_app_words)) return std::string(texts::opened);
    if (tool == "open_url" && contains_any(lowered_prompt, texts::open_url_words)) return std::string(texts::opened);
    if ((tool == "open_program" || tool == "agent_launch") && contains_any(lowered_prompt, texts::open_program_words)) {
        // Without a name in the arguments the reply becomes "打开了 程序".
        const std::string target = text_or(args, "name", texts::program_fallback);
        // Any spelling that contains the name gets the one fixed form, so "OPENCLAW" is shown as
        // "打开了 OpenClaw".
        if (contains(to_lower(target), texts::openclaw_name)) return std::string(texts::opened_openclaw);
        return opened_named(target);
    }
    if (tool == "open_path" && contains_any(lowered_prompt, texts::open_path_words)) {
        const Json* path = find_member(args, "path");
        // The open succeeded even if its path cannot be read from the arguments, so the reply just
        // leaves out the name.
        if (!path || !path->is_string()) return std::string(texts::opened);
        const std::string name = path_basename(path->get_ref<const std::string&>());
        // A path of slashes alone names nothing to show.
        if (is_blank(name) || name.find_first_not_of('/') == std::string::npos) return std::string(texts::opened);
        return opened_named(name);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> observation_gate(std::string_view prompt, std::span<const Json> messages) {
    // Tested before the classifier, which spares turns with tool messages its read of the delivery
    // log.
    if (has_tool_message(messages)) return std::nullopt;
    const std::optional<TaskKind> kind = classify_task_kind(prompt);
    if (!kind) return std::nullopt;
    return fill_slots(texts::observation_text, {kind->kind, kind->rule});
}

std::optional<std::string> completion_gate(std::span<const Json> messages, std::string_view final_text) {
    const Json evidence = gate_evidence(messages);
    const std::string status = text_or(evidence, "status");
    if (!needs_repair(status)) return std::nullopt;
    const std::string lowered = to_lower(trim(final_text));
    // A blank reply claims nothing, so there is no false success to stop.
    if (lowered.empty()) return std::nullopt;
    // Admissions first: "未完成" holds "完成" and still admits.
    if (contains_any(lowered, texts::admission_words)) return std::nullopt;
    if (!contains_any(lowered, texts::claim_words)) return std::nullopt;

    // The parts become one text: heading, status with the priority, instruction, then one dashed
    // line for each hint.
    std::vector<std::string> lines = {std::string(texts::completion_heading),
                                      fill_slots(texts::completion_status_line, {status, repair_priority(evidence)}),
                                      std::string(texts::completion_instruction)};
    for (const std::string& hint : text_repair_hints(evidence, k_completion_hints)) lines.push_back("- " + hint);
    return join(lines, "\n");
}

std::optional<std::string> evidence_sufficiency_gate(std::string_view prompt, std::span<const Json> messages,
                                                     std::string_view final_text, int year) {
    const std::optional<TaskKind> kind = classify_task_kind(prompt);
    // Turns without a tool message are left to observation_gate.
    if (!kind || !has_tool_message(messages)) return std::nullopt;
    const Json evidence = gate_evidence(messages);
    // A missing status counts as "ok" here, which leaves the decision to has_evidence.
    const std::string status = text_or(evidence, "status", "ok");
    const std::string lowered = to_lower(final_text);
    // This list is narrower than admission_words. A reply that says only 失败 gets past
    // completion_gate, yet does not count as admitting missing evidence here.
    const bool admits = contains_any(lowered, texts::insufficiency_words);
    const std::vector<std::string> results = tool_message_texts(messages);
    // One good result is enough; weaker results beside it do no harm at this point.
    const bool has_evidence = std::any_of(results.begin(), results.end(), [&](const std::string& result) {
        return counts_as_evidence(*kind, prompt, result, year);
    });
    const bool finding = presents_findings(lowered);

    // With a good status the gate asks for evidence or an admission. With a bad one only an
    // admission helps, even if one result would count as evidence.
    if (!needs_repair(status)) {
        if (!admits && !has_evidence) return fill_slots(texts::evidence_no_evidence, {kind->kind, kind->rule});
    } else if (!admits) {
        return fill_slots(texts::evidence_unsupported, {kind->kind, status, repair_priority(evidence), kind->rule});
    }
    const bool live_web = kind->kind == "live_web";
    // Reached by replies that admit a lack as well, since a price stated beside the admission
    // still needs its date.
    if (live_web && finding && is_price_topic(prompt) && !mentions_year(prompt, year) &&
        !has_as_of_marker(final_text, year)) {
        // With year 2025, a reply giving a 2023 price and no as-of marker gets the old-year text;
        // one that names no past year gets the plain as-of text.
        return fill_slots(mentions_past_year(final_text, year) ? texts::evidence_old_year : texts::evidence_no_as_of,
                          {kind->kind});
    }
    // Asked only when evidence exists, because the reply then has a source it could name.
    if ((live_web || kind->kind == "github_research") && has_evidence && finding &&
        !contains_any(lowered, texts::source_words)) {
        return fill_slots(texts::evidence_no_source, {kind->kind});
    }
    return std::nullopt;
}

std::string open_action_reply(std::string_view prompt, std::span<const Json> messages, std::string_view answer) {
    // Call and result are matched by position, not by id: the last call of the newest batch goes
    // with the newest tool message. Results must therefore be appended in call order.
    const Json* call = last_tool_call(messages);
    const Json* function = call ? find_member(*call, "function") : nullptr;
    const Json* name = function ? find_member(*function, "name") : nullptr;
    if (!name || !name->is_string()) return std::string(answer);
    const Json args = read_call_arguments(find_member(*function, "arguments"));

    const Json* result = last_tool_message(messages);
    const Json* content = result ? find_member(*result, "content") : nullptr;
    if (!content || !content->is_string()) return std::string(answer);
    // After a failed open the answer stays, so that "打开了" is not written over an account of the
    // failure.
    if (!is_true(analyze_tool_result(content->get_ref<const std::string&>()), "ok")) return std::string(answer);

    std::optional<std::string> reply = opened_reply(name->get_ref<const std::string&>(), args, to_lower(prompt));
    return reply ? std::move(*reply) : std::string(answer);
}

} // namespace kelo
