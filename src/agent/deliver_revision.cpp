#include "agent/deliver_revision.h"

#include <string>
#include <string_view>

#include "agent/deliver_texts.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace texts = deliver_texts;

namespace {

std::optional<Json> revision_context_of(const Json& record) {
    const std::string artifact(trim(text_or(record, "artifact")));
    if (artifact.empty()) return std::nullopt;
    const Json* verified = find_member(record, "verified");
    return Json{
        {"artifact", artifact},
        {"previous_goal", text_or(record, "goal")},
        {"rule", texts::revision_rule},
        {"schema", texts::revision_schema},
        {"verified", verified ? *verified : Json(nullptr)},
    };
}

} // namespace

std::optional<Json> build_revision_context() {
    if (!home_dir()) return std::nullopt;
    const Result<std::string> log = read_file(settings_file("deliveries.jsonl"), {.max_bytes = k_data_file_byte_limit, .tail = true});
    // Not checked as UTF-8 whole: a writer killed in the middle of a line may
    // have cut a character in two, and that line alone fails to parse.
    if (!log) return std::nullopt;
    std::string_view rest = log.value();
    // A final line feed ends the last line; it does not start an empty one.
    if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    while (!rest.empty()) {
        const size_t feed = rest.rfind('\n');
        const std::string_view line = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(0, feed);
        // Trimming also drops the carriage return of a CRLF line.
        const Result<Json> record = parse_json(trim(line));
        if (!record) continue;
        if (std::optional<Json> context = revision_context_of(record.value())) return context;
    }
    return std::nullopt;
}

} // namespace kelo
