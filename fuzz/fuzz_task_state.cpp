// The task-state loader and what the next turn does with the record: the
// file loads as its whole value or as none; continuing a turn's record
// with it keeps every merged list within its cap, each manifest once, and
// counts the turn on; the readers of the record answer texts it holds.
#include <set>
#include <string>

#include "common/json.h"
#include "platform/paths.h"
#include "runtime/task_resume.h"
#include "runtime/task_decision.h"
#include "runtime/task_state.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// A missing key and a value that is no array fail here too, so a merge that drops a list is caught
// as surely as one that lets it outgrow its cap.
void check_capped(const Json& state, std::string_view key, size_t cap, const std::string& printed) {
    const Json* list = find_member(state, key);
    check(list && list->is_array() && list->size() <= cap, "a merged list is an array within its cap", printed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::as_text(data, size));
    // The loader takes no argument, so the input has to reach it through the file on disk.
    fuzz::write_file(data_dir() + "/tasks/latest.json", input);

    const std::optional<Json> loaded = load_latest_task_state();
    Result<Json> parsed = parse_json(input);
    // This holds both ways: text that does not parse must load as nothing, and text that parses
    // must not be turned away.
    check(loaded.has_value() == parsed.ok(), "the file loads exactly when it is JSON");
    if (!loaded) return 0;
    check(*loaded == *parsed, "the file loads as its whole value");
    const Json& previous = *loaded;
    if (const std::optional<TestOutcome> test = last_test_result(previous)) (void)test->summary;

    if (const std::optional<std::string> manifest = latest_rollback_manifest(previous))
        check(!manifest->empty(), "the latest manifest is a non-empty text");
    check(!task_objective(loaded, "继续").empty(), "a task has an objective");
    (void)continued_task_state("继续");
    (void)latest_task_resume_context("继续");

    Json state = build_task_state("task-2", "2026-01-02T03:04:05Z", "objective", Json::array(), Json::object(),
                                  "reply", std::nullopt);
    // The copy is taken before the merge, so that a record of another schema can be shown to have
    // changed nothing at all.
    const Json fresh = state;
    continue_task_state(state, previous);
    // The input may be any JSON value, so most of the merge checks below make sense only for a
    // record that names this schema.
    if (text_or(previous, "schema") != k_task_state_schema) {
        check(state == fresh, "a record of another schema is not continued");
        return 0;
    }
    const std::string printed = to_compact(state);
    check(state.is_object() && text_or(state, "schema") == k_task_state_schema, "a continued record keeps its schema",
          printed);
    // The new record stands for one turn and the previous one for at least one more, hence 2; the
    // fallback 0 makes a missing count fail.
    check(uint_or(state, "turn_count", 0) >= 2, "a continued record counts the turn on", printed);
    check_capped(state, "steps", k_task_steps_cap, printed);
    check_capped(state, "step_timeline", k_task_timeline_cap, printed);
    check_capped(state, "evidence", k_task_evidence_cap, printed);
    check_capped(state, "test_results", k_task_tests_cap, printed);
    check_capped(state, "rollback_manifests", k_task_manifests_cap, printed);
    std::set<std::string> manifests;
    for (const Json& manifest : state["rollback_manifests"]) {
        // The type is tested first, because get_ref on a value that is no string would throw
        // instead of reporting the property.
        check(manifest.is_string() && !manifest.get_ref<const std::string&>().empty(), "a manifest is a non-empty text",
              printed);
        // insert answers false in second when the text is already in the set, which is how a
        // repeat shows.
        check(manifests.insert(manifest.get<std::string>()).second, "each manifest is listed once", printed);
    }
    check(find_member(state, "resume_decision") != nullptr, "a continued record has a resume decision", printed);
    return 0;
}
