/*
 * Condenses a turn's step records into one evidence object: counters, repair state and an overall
 * verdict. One pass over the records gathers the counts from each result's analysis, the verdict
 * is then chosen from those counts, and the step statuses come from a second pass through the
 * timeline builder. The repair hints gathered here can be read back, up to a limit, from the
 * finished object. Both functions keep no state between calls.
 */
#include "runtime/turn_evidence.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/task_timeline.h"

namespace kelo {

namespace {

// A missing or non-boolean member matches neither true nor false, so a result without `ok` is not
// counted as failed.
bool is_boolean(const Json* value, bool expected) {
    return value && value->is_boolean() && value->get<bool>() == expected;
}

bool names_text(const Json& analysis, std::string_view key) {
    const Json* value = find_member(analysis, key);
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// The step statuses as the task state's timeline derives them, with orphan
// results counted by their own status.
Json count_step_statuses(const Json& records) {
    // The turn number does not affect the counts, so a fixed 1 will do.
    const StepTimeline built = build_step_timeline(records, 1);
    Json counts = {{"pending", 0}, {"running", 0}, {"done", 0}, {"error", 0}};
    const auto add = [&](const Json& entry) {
        const Json* status = find_member(entry, "status");
        // Unknown statuses are skipped, since indexing with one would add a new key to the counts.
        if (status && status->is_string() && counts.contains(status->get<std::string>())) {
            Json& count = counts[status->get<std::string>()];
            count = count.get<uint64_t>() + 1;
        }
    };
    for (const Json& step : built.steps) add(step);
    // Other terminal events already show in the status of the step they closed; adding them too
    // would count one result twice. Two calls with one good result and one good orphan give
    // running 1 and done 2.
    for (const Json& event : built.timeline) {
        const Json* status = find_member(event, "status");
        if (is_true(event, "orphan") && status && (*status == "done" || *status == "error")) add(event);
    }
    return counts;
}

} // namespace

Json analyze_turn_evidence(const Json& input) {
    // A named static lets the reference below bind to either array without copying the input or
    // outliving a temporary.
    static const Json no_records = Json::array();
    const Json& records = input.is_array() ? input : no_records;

    uint64_t tool_calls = 0;
    uint64_t results = 0;
    uint64_t failed = 0;
    uint64_t verified = 0;
    uint64_t warnings = 0;
    uint64_t rollbacks = 0;
    uint64_t rollback_manifests = 0;
    uint64_t opened_urls = 0;
    uint64_t repair_attempts = 0;
    bool repair_blocked = false;
    std::vector<std::string> repair_hints;
    std::string repair_priority = "none";
    bool priority_found = false;

    for (const Json& record : records) {
        // The member's presence is enough here, while the timeline opens a step only for a text
        // `tool`, so the two counts can differ.
        if (find_member(record, "tool")) ++tool_calls;
        if (!find_member(record, "result")) continue;
        ++results;

        if (const Json* repair = find_member(record, "repair")) {
            // One blocked result keeps the whole turn blocked. Attempts take the highest value,
            // not the sum: 1, 2 and 3 give 3.
            repair_blocked = repair_blocked || is_true(*repair, "blocked");
            repair_attempts = std::max(repair_attempts, uint_or(*repair, "attempts", 0));
        }

        const Json* analysis = find_member(record, "analysis");
        if (!analysis) continue;
        if (is_boolean(find_member(*analysis, "ok"), false)) ++failed;
        if (is_boolean(find_member(*analysis, "verified"), true)) ++verified;
        if (is_boolean(find_member(*analysis, "warning"), true)) ++warnings;
        // A result naming both a manifest and a `rollback` still counts as one rollback.
        const bool names_manifest = names_text(*analysis, "rollback_manifest");
        if (names_manifest || names_text(*analysis, "rollback")) ++rollbacks;
        if (names_manifest) ++rollback_manifests;
        if (names_text(*analysis, "opened_url")) ++opened_urls;

        if (names_text(*analysis, "repair_hint")) {
            const std::string& hint = find_member(*analysis, "repair_hint")->get_ref<const std::string&>();
            // Repeated hints are kept once, in the order first seen.
            if (std::find(repair_hints.begin(), repair_hints.end(), hint) == repair_hints.end()) {
                repair_hints.push_back(hint);
            }
        }
        const Json* failure_class = find_member(*analysis, "failure_class");
        // The first failure class other than "none" wins; later ones do not replace it.
        if (!priority_found && failure_class && failure_class->is_string() && *failure_class != "none") {
            repair_priority = failure_class->get<std::string>();
            priority_found = true;
        }
    }

    std::string status = "ok";
    std::string quality = "insufficient";
    // Tested from worst to best, so one failure outweighs any number of verified results: three
    // results with one failed and two verified give "failed" and "insufficient". Results that
    // neither fail, warn nor verify stay "ok" but "insufficient".
    if (results == 0) {
        status = "no_tools";
        quality = "none";
    } else if (failed > 0) {
        status = "failed";
    } else if (warnings > 0) {
        status = "warning";
    } else if (verified > 0) {
        quality = "sufficient";
    }

    Json evidence = Json::object();
    evidence["status"] = status;
    evidence["evidence_quality"] = quality;
    evidence["evidence_sufficient"] = quality == "sufficient";
    evidence["tool_calls"] = tool_calls;
    evidence["results"] = results;
    evidence["failed"] = failed;
    evidence["verified"] = verified;
    evidence["warnings"] = warnings;
    evidence["rollbacks"] = rollbacks;
    evidence["rollback_manifests"] = rollback_manifests;
    evidence["opened_urls"] = opened_urls;
    evidence["repair_priority"] = repair_priority;
    evidence["repair_hints"] = repair_hints;
    evidence["repair_attempts"] = repair_attempts;
    evidence["repair_blocked"] = repair_blocked;
    evidence["step_status"] = count_step_statuses(records);
    return evidence;
}

std::vector<std::string> text_repair_hints(const Json& evidence, size_t count) {
    std::vector<std::string> shown;
    const Json* hints = find_member(evidence, "repair_hints");
    if (!hints || !hints->is_array()) return shown;
    for (const Json& hint : *hints) {
        // Checked before each append, so a `count` of 0 gives an empty list; entries that are not
        // text use up none of the count.
        if (shown.size() == count) break;
        if (hint.is_string()) shown.push_back(hint.get<std::string>());
    }
    return shown;
}

} // namespace kelo
