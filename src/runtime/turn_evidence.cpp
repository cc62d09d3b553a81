#include "runtime/turn_evidence.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace kelo {

namespace {

bool is_boolean(const Json* value, bool expected) {
    return value && value->is_boolean() && value->get<bool>() == expected;
}

bool names_text(const Json& analysis, std::string_view key) {
    const Json* value = find_member(analysis, key);
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// Counts the statuses of the steps that the step timeline derives from the
// same records: a record with a text `tool` opens a running step; one without
// it but with a text `result` closes the oldest open step as done or error, or
// is an orphan result counted by its own status when none is open.
Json count_step_statuses(const Json& records) {
    enum class StepStatus { Running, Done, Error };
    std::vector<StepStatus> steps;
    std::deque<size_t> open_steps;
    uint64_t orphan_done = 0;
    uint64_t orphan_error = 0;
    for (const Json& record : records) {
        const Json* tool = find_member(record, "tool");
        const Json* result = find_member(record, "result");
        if (tool && tool->is_string()) {
            open_steps.push_back(steps.size());
            steps.push_back(StepStatus::Running);
            continue;
        }
        if (!result || !result->is_string()) continue;
        const Json* analysis = find_member(record, "analysis");
        const bool failed = analysis && is_boolean(find_member(*analysis, "ok"), false);
        const StepStatus status = failed ? StepStatus::Error : StepStatus::Done;
        if (!open_steps.empty()) {
            steps[open_steps.front()] = status;
            open_steps.pop_front();
        } else {
            ++(failed ? orphan_error : orphan_done);
        }
    }
    const auto count = [&](StepStatus status) {
        return static_cast<uint64_t>(std::count(steps.begin(), steps.end(), status));
    };
    return Json{{"pending", 0},
                {"running", count(StepStatus::Running)},
                {"done", count(StepStatus::Done) + orphan_done},
                {"error", count(StepStatus::Error) + orphan_error}};
}

} // namespace

Json analyze_turn_evidence(const Json& input) {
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
        if (find_member(record, "tool")) ++tool_calls;
        if (!find_member(record, "result")) continue;
        ++results;

        if (const Json* repair = find_member(record, "repair")) {
            repair_blocked = repair_blocked || is_true(*repair, "blocked");
            repair_attempts = std::max(repair_attempts, uint_or(*repair, "attempts", 0));
        }

        const Json* analysis = find_member(record, "analysis");
        if (!analysis) continue;
        if (is_boolean(find_member(*analysis, "ok"), false)) ++failed;
        if (is_boolean(find_member(*analysis, "verified"), true)) ++verified;
        if (is_boolean(find_member(*analysis, "warning"), true)) ++warnings;
        const bool names_manifest = names_text(*analysis, "rollback_manifest");
        if (names_manifest || names_text(*analysis, "rollback")) ++rollbacks;
        if (names_manifest) ++rollback_manifests;
        if (names_text(*analysis, "opened_url")) ++opened_urls;

        if (names_text(*analysis, "repair_hint")) {
            const std::string& hint = find_member(*analysis, "repair_hint")->get_ref<const std::string&>();
            if (std::find(repair_hints.begin(), repair_hints.end(), hint) == repair_hints.end()) {
                repair_hints.push_back(hint);
            }
        }
        const Json* failure_class = find_member(*analysis, "failure_class");
        if (!priority_found && failure_class && failure_class->is_string() && *failure_class != "none") {
            repair_priority = failure_class->get<std::string>();
            priority_found = true;
        }
    }

    std::string status = "ok";
    std::string quality = "insufficient";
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

} // namespace kelo
