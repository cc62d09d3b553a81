/*
 * Runs a prompt through a fixed series of tests and returns the kind of the first one that
 * matches, with its rule text from the kinds table. The word lists are searched in a lower-cased
 * copy, while the imported tests get the trimmed text in its original case. A prompt that matches
 * nothing has no kind.
 */
#include "agent/task_kind.h"

#include <algorithm>
#include <span>

#include "agent/deliver_revision.h"
#include "agent/deliver_words.h"
#include "agent/program_launch.h"
#include "agent/prompt_tests.h"
#include "agent/task_kind_texts.h"
#include "common/text.h"

namespace kelo {

namespace {

// Matches substrings, not words: "ui" is also found in "build".
bool holds_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return contains(text, word); });
}

// One word can satisfy both lists: "测试" is in code_words and in code_actions, so it fits that pair
// alone.
bool holds_pair(std::string_view text, std::span<const std::string_view> first,
                std::span<const std::string_view> second) {
    return holds_any(text, first) && holds_any(text, second);
}

// A name absent from the table yields none, so the names used below must equal the table's
// exactly.
std::optional<TaskKind> kind_named(std::string_view name) {
    for (const task_kind_texts::TaskKindText& entry : task_kind_texts::kinds) {
        if (entry.kind == name) return TaskKind{std::string(entry.kind), std::string(entry.rule)};
    }
    return std::nullopt;
}

} // namespace

std::optional<TaskKind> classify_task_kind(std::string_view prompt) {
    using namespace task_kind_texts;
    const std::string_view trimmed = trim(prompt);
    if (trimmed.empty()) return std::nullopt;
    const std::string lowered = to_lower(trimmed);
    // Compares the whole prompt: "继续" stops here, "继续修复代码" goes on.
    if (std::find(acknowledgements.begin(), acknowledgements.end(), lowered) != acknowledgements.end()) {
        return std::nullopt;
    }
    // The deliverable and prompt tests get the trimmed prompt; the delivery
    // log is read only for a complaint about stale data.
    if (flags_stale_data(trimmed) && build_revision_context()) return kind_named("delivery_repair");
    if (is_time_sensitive_goal(trimmed) && wants_deliverable(trimmed)) return kind_named("delivery_data_freshness");
    if (holds_pair(lowered, settings_objects, settings_questions)) return kind_named("runtime_settings");
    if (wants_github_research(trimmed)) return kind_named("github_research");
    if (is_live_web_query(trimmed)) return kind_named("live_web");
    if (program_launch_preflight(trimmed)) return kind_named("program_launch");
    // Order decides overlaps: "检查项目代码" fits both this pair and the file pair, and this one is
    // tried first.
    if (holds_pair(lowered, code_words, code_actions)) return kind_named("code_workspace");
    if (holds_pair(lowered, file_objects, file_actions)) return kind_named("file_system");
    if (holds_pair(lowered, app_actions, app_targets)) return kind_named("app_action");
    if (holds_pair(lowered, system_topics, system_questions)) return kind_named("system_state");
    return std::nullopt;
}

} // namespace kelo
