/*
 * Builds a plain text report on a finished code task from three arguments. The test output is
 * analysed first, or replaced by a fixed "unverified" analysis when there is none. The grade,
 * failure class and repair hint are all drawn from that one object, so they agree with each other.
 */
#include "tool_impls/code_report.h"

#include "common/text.h"
#include "runtime/analysis.h"
#include "tool_impls/code_text.h"
#include "tool_impls/code_tool_texts.h"

namespace kelo {

namespace {

namespace texts = code_tool_texts;

// Without a test result there is no evidence: the work stays unverified.
Json analysis_of(const std::string& test_result) {
    // Both branches yield the fields that the grade and the report read.
    if (!test_result.empty()) return analyze_tool_result(test_result);
    return {{"failure_class", "unverified"},
            {"ok", false},
            {"repair_hint", texts::report_unverified_hint},
            {"verified", false},
            {"warning", true}};
}

// Being ok is not enough: a run that is ok but not marked verified is still graded unverified, and
// one that is not ok is failed.
std::string_view grade(const Json& analysis) {
    if (text_or(analysis, "failure_class") == "unverified") return "unverified";
    if (!is_true(analysis, "ok")) return "failed";
    return is_true(analysis, "verified") ? "verified" : "unverified";
}

} // namespace

std::string code_report(const Json& args) {
    const std::string summary = trimmed_arg(args, "summary");
    const std::string test_result = trimmed_arg(args, "test_result");
    const std::string rollback = trimmed_arg(args, "rollback");
    if (summary.empty()) return std::string(texts::report_summary_empty);

    const Json analysis = analysis_of(test_result);
    std::string report(texts::report_title);
    report.append("\nstatus:").append(grade(analysis));
    report.append("\nsummary:").append(summary);
    // Quotes just the first line of the output, which keeps the report to one line per field here.
    report.append("\ntest:").append(test_result.empty() ? texts::report_no_test : first_line(test_result));
    report.append("\nfailure_class:").append(text_or(analysis, "failure_class"));
    report.append("\nrepair_hint:").append(text_or(analysis, "repair_hint"));
    report.append("\nrollback:").append(rollback.empty() ? texts::report_no_rollback : std::string_view(rollback));
    return report;
}

} // namespace kelo
