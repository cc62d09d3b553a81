/*
 * Fills call values into the text of a Python program and runs it, turning each outcome into one
 * string. The two steps share no state: a caller passes the text from fill_program to
 * run_python_observer.
 */
#include "tool_impls/observe_runner.h"

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "runtime_kernel/exec.h"
#include "runtime_kernel/exec_texts.h"
#include "tool_impls/web_observe_texts.h"

namespace kelo {

namespace {

constexpr size_t k_output_cap = 4000;
constexpr std::string_view k_slot_mark = "@@";

std::string slot_value(const Json& value) {
    // Invalid UTF-8 becomes the replacement character; the default handler would throw. A string
    // brings its own quotes and escapes, so its slot stands bare in the program.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string fill_program(std::string_view program, std::initializer_list<std::pair<std::string_view, Json>> values) {
    std::string out;
    size_t from = 0;
    while (true) {
        const size_t open = program.find(k_slot_mark, from);
        if (open == std::string_view::npos) break;
        const size_t close = program.find(k_slot_mark, open + k_slot_mark.size());
        if (close == std::string_view::npos) break;
        const std::string_view name = program.substr(open + k_slot_mark.size(), close - open - k_slot_mark.size());
        const auto* found = std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == name; });
        if (found == values.end()) {
            // Not a slot: keep the first mark and look again from the second.
            out.append(program.substr(from, close - from));
            // The second mark may open a real slot: with x = 1, "a@@b@@x@@" first keeps "a@@b",
            // then fills "@@x@@", giving "a@@b1".
            from = close;
            continue;
        }
        out.append(program.substr(from, open - from));
        out.append(slot_value(found->second));
        from = close + k_slot_mark.size();
    }
    // Also carries over a last mark that has no partner.
    out.append(program.substr(from));
    return out;
}

std::string run_python_observer(std::string_view program, unsigned limit_seconds, std::string_view label,
                                const CancelToken* cancel) {
    const CommandOutcome run = run_python_thread(program, std::chrono::seconds(limit_seconds), cancel);
    // A failed start or a time-out is reported alone; output gathered until then is dropped.
    if (run.error) return std::string(label) + std::string(web_observe_texts::python_start_failed) + *run.error;
    if (run.timed_out) return std::string(label) + std::string(web_observe_texts::observe_timed_out);
    return clip_chars(join_outputs(run), k_output_cap, exec_texts::truncated);
}

} // namespace kelo
