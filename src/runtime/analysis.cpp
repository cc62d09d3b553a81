/*
 * Turns a tool's output text into a JSON verdict on success, verification, warning and kind of
 * failure. analyze_tool_result first tries the text as a JSON record; when read_json_outcome
 * accepts it, the record decides success and warning, otherwise word lists are searched in the
 * plain text. classify then picks one failure class and hint from those results, and the rollback
 * and URL markers are read from the raw text in both cases.
 */
#include "runtime/analysis.h"

#include "common/text.h"
#include "runtime/analysis_texts.h"

namespace kelo {

namespace {

namespace texts = analysis_texts;

constexpr std::string_view class_none = "none";
constexpr std::string_view class_unverified = "unverified";
constexpr std::string_view class_tool_failed = "tool_failed";

bool contains_any_of(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

bool is_one_of(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (text == word) return true;
    }
    return false;
}

// Strips both ends only: " /tmp/a)\n" gives "/tmp/a", while the same characters inside the value
// stay.
std::string_view trim_marker_value(std::string_view value) {
    // Only these three: a marker value ends where the tool's line or its
    // closing parenthesis does, and other white space belongs to the value.
    constexpr std::string_view edge = "\n )";
    const size_t start = value.find_first_not_of(edge);
    if (start == std::string_view::npos) return {};
    const size_t end = value.find_last_not_of(edge);
    return value.substr(start, end - start + 1);
}

// The rest of the text after the first `marker`, or null without one.
Json rest_after_marker(std::string_view text, std::string_view marker) {
    const size_t found = text.find(marker);
    if (found == std::string_view::npos) return nullptr;
    // A marker with nothing after it gives an empty string, not null.
    return std::string(trim_marker_value(text.substr(found + marker.size())));
}

Json manifest_path(std::string_view text) {
    constexpr std::string_view marker = "rollback_manifest:";
    const size_t found = text.find(marker);
    if (found == std::string_view::npos) return nullptr;
    std::string_view value = text.substr(found + marker.size());
    // Cuts at the first delimiter, so " /tmp/m.json); done" becomes "/tmp/m.json" after the trim.
    // Without a delimiter the whole rest is kept.
    value = value.substr(0, value.find_first_of("\n);"));
    value = trim(value);
    if (value.empty()) return nullptr;
    return std::string(value);
}

// One sign of failure is enough, and "ok": true does not outweigh the others: a record with "ok":
// true and "error": "disk full" has failed. A blank or non-string error does not count.
bool json_says_failed(const Json& object, std::string_view schema, std::string_view status,
                      std::string_view failure_class, std::string_view message) {
    const Json* ok = find_member(object, "ok");
    if (ok && ok->is_boolean() && !ok->get<bool>()) return true;
    if (contains(schema, "_failed")) return true;
    if (is_one_of(status, texts::json_failed_statuses)) return true;
    // "unverified" is no failure here; read_json_outcome reports it as a warning.
    if (!failure_class.empty() && failure_class != class_none && failure_class != class_unverified) return true;
    const Json* error = find_member(object, "error");
    if (error && error->is_string() && !trim(error->get_ref<const std::string&>()).empty()) return true;
    return contains_any_of(message, texts::json_failed_message_words);
}

// Accepts a plain "verified": true as well as an object with "ok": true under "verified" or
// "verify".
bool json_says_verified(const Json& object) {
    if (is_true(object, "verified")) return true;
    const Json* verified = find_member(object, "verified");
    if (verified && is_true(*verified, "ok")) return true;
    const Json* verify = find_member(object, "verify");
    if (!verify) return false;
    const Json* verify_ok = find_member(*verify, "ok");
    return verify_ok && verify_ok->is_boolean() && verify_ok->get<bool>();
}

// Both members are views, so the text they point at must outlive the classification; constants and
// table rows do.
struct Classification {
    std::string_view failure_class;
    std::string_view repair_hint;
};

Classification classify(std::string_view text, const std::optional<JsonOutcome>& outcome, bool ok, bool verified,
                        bool warning) {
    const Classification unverified{class_unverified, texts::unverified_hint};
    const Classification none{class_none, ""};
    // A successful record returns before the rows are searched, so failure words inside its
    // payload cannot give it a failure class.
    if (outcome && outcome->ok) return warning ? unverified : none;
    // The first row that holds wins, so the order of the table matters when a text matches
    // several.
    for (const texts::FailureClassRow& row : texts::failure_class_rows) {
        const bool holds = row.test == texts::RowTest::ShellError ? looks_like_shell_error(text)
                                                                   : contains_any_of(text, row.words);
        if (holds) return {row.failure_class, row.repair_hint};
    }
    // Comes before the general failure: a failed result with a warning and no matching row is
    // classed "unverified", not "tool_failed".
    if (warning) return unverified;
    if (!ok) return {class_tool_failed, texts::tool_failed_hint};
    if (verified) return none;
    if (contains(text, texts::unverified_word)) return unverified;
    return none;
}

} // namespace

bool looks_like_shell_error(std::string_view text) {
    // The text is lowered first, so the words in this list match only if they are lower case
    // themselves. The other lists are matched with case as it stands.
    return contains_any_of(to_lower(text), texts::shell_error_words);
}

std::optional<JsonOutcome> read_json_outcome(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
    Result<Json> parsed = parse_json(trimmed);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& object = *parsed;

    const std::string schema = text_or(object, "schema");
    const std::string status = text_or(object, "status");
    const std::string failure_class = text_or(object, "failure_class");
    const std::string message = text_or(object, "message");
    const Json* ok = find_member(object, "ok");
    // An object with neither a boolean "ok" nor a schema, such as {"name": "x"}, is not taken as
    // an outcome and is judged as plain text.
    if ((!ok || !ok->is_boolean()) && schema.empty()) return std::nullopt;

    const bool failed = json_says_failed(object, schema, status, failure_class, message);
    // The search covers the whole record, payload included. Audit schemas are exempt from it, but
    // their own fields can still mark them failed.
    const bool text_failed = !is_one_of(schema, texts::audit_schemas) &&
                             (contains_any_of(trimmed, texts::json_failed_text_words) || looks_like_shell_error(trimmed));
    JsonOutcome outcome;
    outcome.ok = !(failed || text_failed);
    outcome.verified = json_says_verified(object);
    outcome.warning = is_true(object, "warning") || status == "unverified" || status == "warning" ||
                      failure_class == class_unverified;
    return outcome;
}

Json analyze_tool_result(std::string_view text) {
    const std::optional<JsonOutcome> outcome = read_json_outcome(text);
    const bool ok = outcome ? outcome->ok
                            : !(contains_any_of(text, texts::failure_words) || looks_like_shell_error(text));
    // Verified words in the text count even beside a JSON record, so a result can be verified and
    // not ok at once.
    const bool verified = contains_any_of(text, texts::verified_words) || (outcome && outcome->verified);
    const bool warning = outcome ? outcome->warning : contains_any_of(text, texts::warning_words);
    const Classification classification = classify(text, outcome, ok, verified, warning);

    Json analysis = Json::object();
    analysis["ok"] = ok;
    analysis["verified"] = verified;
    analysis["warning"] = warning;
    // This marker does not match inside "rollback_manifest:", because there an underscore follows
    // the word instead of the colon.
    analysis["rollback"] = rest_after_marker(text, "rollback:");
    analysis["rollback_manifest"] = manifest_path(text);
    analysis["opened_url"] = rest_after_marker(text, "url:");
    analysis["failure_class"] = std::string(classification.failure_class);
    analysis["repair_hint"] = std::string(classification.repair_hint);
    return analysis;
}

} // namespace kelo
