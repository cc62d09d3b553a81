#include "runtime/task_status.h"

#include <optional>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/paths.h"
#include "runtime/task_state.h"
#include "runtime/task_state_texts.h"

namespace kelo {

namespace {

constexpr std::string_view k_trace_tail_schema = "kelo.trace_tail.v1";

// The file as text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text(const std::string& path) {
    Result<std::string> content = read_file(path, {.max_bytes = k_data_file_byte_limit});
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    return std::move(*content);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The parsed line when it is JSON with the given schema.
std::optional<Json> line_with_schema(std::string_view line, std::string_view schema) {
    Result<Json> parsed = parse_json(line);
    if (!parsed || text_or(*parsed, "schema") != schema) return std::nullopt;
    return std::move(*parsed);
}

// The tail of the trace log in `base`/.kelo; the empty tail without a base.
Json trace_tail(std::optional<std::string_view> base) {
    Json tail = {{"schema", k_trace_tail_schema}, {"status", "empty"}, {"steps", Json::array()}};
    if (!base) return tail;
    // Not checked as UTF-8 whole: a writer killed in the middle of a line may
    // have cut a character in two, and that line alone fails to parse.
    const Result<std::string> log = read_file(join_path(*base, ".kelo/trace.jsonl"), {.max_bytes = k_data_file_byte_limit, .tail = true});
    if (!log) return tail;
    const std::vector<std::string_view> lines = lines_of(*log);

    // The newest turn line decides which turn the tail shows; tool lines of
    // a turn still running stand after it and carry another turn id.
    std::string turn_id;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (std::optional<Json> turn = line_with_schema(*it, "kelo.trace.turn.v1")) {
            turn_id = text_or(*turn, "turn_id");
            break;
        }
    }
    if (turn_id.empty()) return tail;

    Json steps = Json::array();
    for (std::string_view line : lines) {
        std::optional<Json> tool = line_with_schema(line, "kelo.trace.tool.v1");
        const Json* id = tool ? find_member(*tool, "turn_id") : nullptr;
        if (id && id->is_string() && *id == turn_id) steps.push_back(std::move(*tool));
    }
    if (steps.size() > k_trace_tail_limit) {
        steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() - k_trace_tail_limit));
    }
    tail["status"] = steps.empty() ? "empty" : "ok";
    tail["steps"] = std::move(steps);
    tail["turn_id"] = turn_id;
    return tail;
}

} // namespace

std::string task_status_text(std::string_view root) {
    std::optional<std::string> home = env_value("HOME");
    if (home && !is_valid_utf8(*home)) home.reset();
    const std::string base = home && !home->empty() ? *home : std::string(root);

    const std::optional<std::string> latest = read_text(join_path(base, ".kelo/tasks/latest.json"));
    if (!latest) {
        return to_compact(Json{{"message", task_state_texts::empty_task_status_message},
                               {"schema", k_task_state_schema},
                               {"status", "empty"}});
    }
    // Another turn may be rewriting the file: a torn or foreign value reads
    // as an empty record. Only an object (or null) can take the tail.
    Result<Json> parsed = parse_json(*latest);
    Json record = parsed && (parsed->is_object() || parsed->is_null()) ? std::move(*parsed) : Json::object();
    if (record.is_null()) record = Json::object();
    record["trace_tail"] = trace_tail(home ? std::optional<std::string_view>(base) : std::nullopt);
    return to_compact(record);
}

} // namespace kelo
