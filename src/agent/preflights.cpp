/*
 * Decides from the prompt alone whether a tool should run before the model answers, and runs it
 * when asked. A decider returns a JSON record or nothing; the matching runner later reads that
 * record, runs the tool and appends the exchange and a rule to the turn's messages. The record is
 * the only link between the two halves, so the member names `tool`, `args` and `schema` must agree
 * on both sides. Deciders don't touch the message list, and each runner appends its rule last, so
 * the model reads it after the results it governs.
 */
#include "agent/preflights.h"

#include <string>

#include "agent/deliver_freshness.h"
#include "agent/deliver_memory.h"
#include "agent/deliver_profile.h"
#include "agent/deliver_words.h"
#include "agent/live_web_query.h"
#include "agent/preflight_calls.h"
#include "agent/preflight_texts.h"
#include "agent/prompt_tests.h"
#include "agent/task_kind.h"
#include "common/text.h"
#include "platform/date_text.h"

namespace kelo {

namespace texts = preflight_texts;

namespace {

constexpr int k_github_query_chars = 180;
constexpr int k_trends_limit = 10;
// Equal to k_github_limit but kept apart, because the two go to different tools and can change
// separately.
constexpr int k_search_limit = 8;
constexpr int k_github_limit = 8;

// The two members every record here shares. Most deciders add `tool` and `args`; the self
// capability record stays this small because its runner takes its tools from audit_tools.
Json preflight_record(std::string_view schema) { return Json{{"safe", true}, {"schema", schema}}; }

// The common runner: nothing without a non-empty text `tool`. The rule is
// made after the call, so a date in it is the one the model answers at.
void run_named_tool(MessageList& messages, const Json& record, std::string_view prefix, std::string (*make_rule)(),
                    const ToolCallContext& context) {
    const std::optional<std::string> tool = record_tool(record);
    // Leaves before anything is appended, so a record without a usable tool doesn't leave a rule
    // about results that aren't there.
    if (!tool || tool->empty()) return;
    append_tool_exchange(messages, prefix, *tool, record_args(record), context);
    append_rule(messages, make_rule());
}

// Expects text already lower-cased, as the topic words are. The view returned points at a fixed
// topic name, so it outlives the caller's temporary string.
std::string_view github_topic(std::string_view lowered) {
    for (const texts::Topic& topic : texts::github_topics)
        if (contains_any(lowered, topic.words)) return topic.name;
    return texts::general_topic;
}

} // namespace

std::string live_web_rule(std::string_view date_text) {
    // The year comes from the given text, not from the clock, so the date and the year in one rule
    // can't disagree. It is written three times: after its label, after the head and after the
    // middle part.
    const std::string year = std::to_string(year_of_date_text(date_text));
    std::string rule(texts::live_web_title);
    rule.append("\n").append(texts::live_web_time_label).append(date_text);
    rule.append("\n").append(texts::live_web_year_label).append(year);
    rule.append("\n").append(texts::live_web_rule_head).append(year);
    rule.append(texts::live_web_rule_middle).append(year);
    rule.append(texts::live_web_rule_tail);
    return rule;
}

std::optional<Json> self_capability_preflight(std::string_view prompt) {
    const std::string lowered = to_lower(trim(prompt));
    if (lowered.empty()) return std::nullopt;
    // Has to come before the word-pair test: none of these answers holds a self word, so "检查"
    // would be turned down there.
    for (std::string_view answer : texts::follow_up_answers)
        if (lowered == answer) return preflight_record(texts::self_capability_schema);
    // Both kinds of word are needed: "你会写报告吗" has "你" and "会" and fires, while "检查代码" has no self
    // word and doesn't.
    if (!contains_any(lowered, texts::self_words) || !contains_any(lowered, texts::ability_words)) return std::nullopt;
    // Paths, links and code files are about files, not about the assistant.
    if (contains_any(lowered, texts::code_markers)) return std::nullopt;
    return preflight_record(texts::self_capability_schema);
}

std::optional<Json> runtime_settings_preflight(std::string_view prompt) {
    const std::optional<TaskKind> kind = classify_task_kind(prompt);
    if (!kind || kind->kind != texts::runtime_settings_kind) return std::nullopt;
    Json record = preflight_record(texts::runtime_settings_schema);
    // An explicit empty object, because record_args gives null for a record that has no `args`.
    record["args"] = Json::object();
    record["tool"] = texts::settings_tool;
    return record;
}

std::optional<Json> delivery_preflight(std::string_view prompt) {
    const std::string_view goal = trim(prompt);
    if (goal.empty()) return std::nullopt;
    const bool office = build_office_deliverable_profile(goal).has_value();
    const bool correction = build_correction_profile(goal).has_value();
    const bool fresh = build_freshness_contract(goal).has_value();
    // A time-sensitive question alone is answered by the model.
    if (!office && !correction && !(fresh && wants_deliverable(goal))) return std::nullopt;
    Json record = preflight_record(texts::delivery_schema);
    record["args"] = Json{{"goal", goal}};
    // Stored in the record since no runner here appends it; whoever acts on the record finds the
    // rule there.
    record["rule"] = texts::delivery_rule;
    record["tool"] = texts::deliver_tool;
    return record;
}

std::optional<Json> github_research_preflight(std::string_view prompt) {
    const std::string_view trimmed = trim(prompt);
    if (trimmed.empty() || !wants_github_research(trimmed)) return std::nullopt;
    // Carriage returns stay: only line feeds would break the search line.
    const std::string query(take_chars(replace_all(trimmed, "\n", " "), k_github_query_chars));
    Json record = preflight_record(texts::github_schema);
    // The topic is judged on the whole prompt, not on the shortened query, so a topic word beyond
    // the 180 limit still counts.
    record["args"] = Json{{"limit", k_github_limit}, {"query", query}, {"topic", github_topic(to_lower(trimmed))}};
    record["tool"] = texts::github_tool;
    return record;
}

std::optional<Json> live_web_preflight(std::string_view prompt) {
    const std::string_view trimmed = trim(prompt);
    if (trimmed.empty() || !is_live_web_query(trimmed)) return std::nullopt;
    // This year is read before the tool runs and the one in live_web_rule after it, so around New
    // Year the two can differ.
    const std::string query = live_search_query(trimmed, current_year());
    Json record = preflight_record(texts::live_web_schema);
    // Xiaohongshu first: a prompt naming both platforms observes it.
    const bool xiaohongshu = mentions_xiaohongshu(trimmed);
    // Only the platform branch passes a timeframe; the general search passes a mode instead. Both
    // carry the same query under their own limit, 10 for trends and 8 for search.
    if (xiaohongshu || mentions_bilibili(trimmed)) {
        record["args"] = Json{{"limit", k_trends_limit},
                              {"platform", xiaohongshu ? texts::xiaohongshu : texts::bilibili},
                              {"query", query},
                              {"timeframe", timeframe_word(trimmed)}};
        record["tool"] = texts::platform_trends;
    } else {
        record["args"] = Json{{"limit", k_search_limit}, {"mode", texts::search_mode}, {"query", query}};
        record["tool"] = texts::browser_observe;
    }
    // Repeated outside `args` so that a reader of the record finds the query in one place
    // whichever tool was chosen.
    record["query"] = query;
    return record;
}

// The lambda must capture nothing, since run_named_tool takes a plain function pointer.
void run_program_launch_preflight(MessageList& messages, const Json& record, const ToolCallContext& context) {
    run_named_tool(
        messages, record, texts::program_launch_call_prefix, [] { return std::string(texts::program_launch_rule); },
        context);
}

void run_github_research_preflight(MessageList& messages, const Json& record, const ToolCallContext& context) {
    run_named_tool(
        messages, record, texts::github_call_prefix, [] { return std::string(texts::github_rule); }, context);
}

void run_live_web_preflight(MessageList& messages, const Json& record, const ToolCallContext& context) {
    // The clock is read inside the lambda; a text built here and passed in would carry the time
    // before the tool ran.
    run_named_tool(
        messages, record, texts::live_web_call_prefix, [] { return live_web_rule(date_text()); }, context);
}

void run_runtime_settings_preflight(MessageList& messages, const Json& record, const ToolCallContext& context) {
    // Never skipped: an answer about the settings must rest on the snapshot.
    const std::string tool = record_tool(record).value_or(std::string(texts::settings_tool));
    append_tool_exchange(messages, texts::runtime_settings_call_prefix, tool, record_args(record), context);
    append_rule(messages, std::string(texts::runtime_settings_rule));
}

// Takes only `schema` from the record; the tools and their empty arguments are fixed here.
void run_self_capability_preflight(MessageList& messages, const Json& record, const ToolCallContext& context) {
    std::string tools;
    for (std::string_view tool : texts::audit_tools) {
        std::string prefix(texts::self_capability_call_prefix);
        prefix.append(tool).append("_");
        append_tool_exchange(messages, prefix, tool, Json::object(), context);
        // Added before every name but the first, so the list has no separator at either end.
        if (!tools.empty()) tools.append(texts::tool_separator);
        tools.append(tool);
    }
    std::string rule(texts::self_capability_rule_head);
    rule.append(text_or(record, "schema")).append(texts::self_capability_rule_middle).append(tools);
    rule.append(texts::self_capability_rule_tail);
    append_rule(messages, std::move(rule));
}

} // namespace kelo
