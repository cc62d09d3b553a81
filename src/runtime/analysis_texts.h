// The words that classify a tool result text and the repair hints the model
// gets for each failure class. Data only; analysis.cpp holds the rules.
#pragma once

#include <span>
#include <string_view>

namespace kelo::analysis_texts {

// Shell complaints, already lower-case (the text is lower-cased before the test).
extern const std::span<const std::string_view> shell_error_words;

// Self-audit records quote failure codes of the cases they describe, so their
// texts are not scanned for them.
extern const std::span<const std::string_view> audit_schemas;

// A JSON result's `status` that means it failed.
extern const std::span<const std::string_view> json_failed_statuses;
// Words in a JSON result's `message` that mean it failed.
extern const std::span<const std::string_view> json_failed_message_words;
// Failure codes anywhere in a JSON result's text.
extern const std::span<const std::string_view> json_failed_text_words;

// Failure words and codes of a plain text result.
extern const std::span<const std::string_view> failure_words;
// Markers of a verified effect.
extern const std::span<const std::string_view> verified_words;
// Markers of a result that is only a warning (nothing read back, not verified, poor quality).
extern const std::span<const std::string_view> warning_words;

enum class RowTest { AnyWord, ShellError };

// One row of the failure class table; the first row whose test holds decides.
struct FailureClassRow {
    RowTest test;
    std::span<const std::string_view> words;  // empty for RowTest::ShellError
    std::string_view failure_class;
    std::string_view repair_hint;
};
extern const std::span<const FailureClassRow> failure_class_rows;

extern const std::string_view unverified_hint;
extern const std::string_view tool_failed_hint;
// A plain text that says it is not verified, read when nothing else classed it.
extern const std::string_view unverified_word;

} // namespace kelo::analysis_texts
