/*
 * Turns a call's arguments into the values of an embedded Python program, runs that program under
 * a time limit and wraps what it printed in a coded result. The three observing tools share this
 * path: they trim their arguments, bring `limit` into range, fill the program with the values and
 * the site roots, and pass the output to coded_result. Argument errors are answered before a
 * program starts. Success is judged from the output's text alone, so the failure label given to
 * the runner has to match the one coded_result looks for. The DOM tool takes no part in this and
 * returns a fixed record.
 */
#include "tool_impls/web_observe.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/text.h"
#include "platform/calendar_year.h"
#include "tool_impls/code_text.h"
#include "tool_impls/observe_programs.h"
#include "tool_impls/observe_runner.h"
#include "tool_impls/web_observe_texts.h"

namespace kelo {

namespace {

constexpr unsigned k_browser_limit_seconds = 40;
constexpr unsigned k_trends_limit_seconds = 25;
constexpr unsigned k_github_limit_seconds = 30;

// A JSON integer n >= 0 gives 1 for 0, n up to `cap`, `cap` above it;
// anything else (2.5, 3.0, -3, a text) gives `fallback`.
int64_t adjusted_limit(const Json& args, uint64_t cap, int64_t fallback) {
    const Json* value = find_member(args, "limit");
    if (!value || !value->is_number_integer()) return fallback;
    // The sign is tested before the unsigned read below: there -3 would wrap to a huge number and
    // come out as `cap` instead of `fallback`.
    if (!value->is_number_unsigned() && value->get<int64_t>() < 0) return fallback;
    // Compared as unsigned, so a number too large for int64_t still ends at `cap`; the result then
    // fits the signed type for the small caps used here.
    return static_cast<int64_t>(std::clamp<uint64_t>(value->get<uint64_t>(), 1, cap));
}

// The tool's coded answer: failed when the output shows a failure anywhere,
// even inside a page excerpt.
std::string coded_result(std::string_view tool, const std::string& header, const std::string& output) {
    // The same text as the label each caller hands to the runner, for example
    // "browser_observe_failed"; an output that carries the label is therefore coded as failed.
    const std::string failed = std::string(tool) + "_failed";
    if (contains(output, "(stderr)") || contains(output, failed) || contains(output, "quality: insufficient"))
        return failed + ":" + header + "\n" + output;
    return std::string(tool) + "_result:" + header + "\n" + output + "\nverified.ok=true";
}

} // namespace

std::string browser_observe(const Json& args, const ObserveSites& sites, const CancelToken* cancel) {
    const std::string url = trimmed_arg(args, "url");
    const std::string query = trimmed_arg(args, "query");
    const Json* mode_value = find_member(args, "mode");
    // A `mode` given as text is used as it stands once trimmed, even when that leaves it empty.
    // Only a missing one or one of another type is derived: a call with just a query gives
    // "search", one with a url gives "read".
    const std::string mode = mode_value && mode_value->is_string() ? trimmed_arg(args, "mode")
                             : url.empty()                         ? "search"
                                                                   : "read";
    const int64_t limit = adjusted_limit(args, 15, 8);
    if (!url.empty() && !url.starts_with("https://") && !url.starts_with("http://"))
        return std::string(web_observe_texts::url_not_http);
    if (url.empty() && query.empty()) return std::string(web_observe_texts::query_or_url_empty);
    // Read once and used for both year values, so they describe the same year even when the call
    // runs across New Year.
    const std::string year = current_year_text();
    const std::string program = fill_program(embedded::observe_web_py(), {
                                                                             {"url", url},
                                                                             {"query", query},
                                                                             {"mode", mode},
                                                                             {"limit", limit},
                                                                             {"current_year", year},
                                                                             {"thai_year", thai_year_from(year)},
                                                                             {"duckduckgo_root", sites.duckduckgo_root},
                                                                             {"bing_root", sites.bing_root},
                                                                         });
    const std::string output = run_python_observer(program, k_browser_limit_seconds, "browser_observe_failed", cancel);
    return coded_result("browser_observe", "mode=" + mode + ";limit=" + std::to_string(limit), output);
}

std::string platform_trends(const Json& args, const ObserveSites& sites, const CancelToken* cancel) {
    // Lower-cased before the comparisons below, so "Bilibili" selects the same program as
    // "bilibili"; the result header shows the lower-case form.
    const std::string platform = to_lower(trimmed_arg(args, "platform"));
    const std::string query = trimmed_arg(args, "query");
    std::string timeframe = trimmed_arg(args, "timeframe");
    if (timeframe.empty()) timeframe = web_observe_texts::default_timeframe;
    const int64_t limit = adjusted_limit(args, 20, 10);
    // Checked before the platform, so a call with an empty query and an unknown platform gets the
    // query's error.
    if (query.empty()) return std::string(web_observe_texts::trends_query_empty);
    std::string program;
    if (platform == "xiaohongshu") {
        program = fill_program(embedded::observe_xiaohongshu_py(),
                               {{"query", query}, {"xiaohongshu_root", sites.xiaohongshu_root}});
    } else if (platform == "bilibili") {
        program = fill_program(embedded::observe_bilibili_py(), {{"query", query},
                                                                 {"bilibili_api_root", sites.bilibili_api_root},
                                                                 {"bilibili_search_root", sites.bilibili_search_root}});
    } else {
        // No program has been chosen for this name, so the answer is given before the runner is
        // reached.
        return std::string(web_observe_texts::trends_unknown_platform);
    }
    const std::string output = run_python_observer(program, k_trends_limit_seconds, "platform_trends_failed", cancel);
    const std::string header =
        "platform=" + platform + ";timeframe=" + timeframe + ";limit=" + std::to_string(limit);
    return coded_result("platform_trends", header, output);
}

std::string github_repo_search(const Json& args, const ObserveSites& sites, const CancelToken* cancel) {
    const std::string query = trimmed_arg(args, "query");
    std::string topic = trimmed_arg(args, "topic");
    // Set before the program is filled, so the program and the result header name the same topic.
    if (topic.empty()) topic = "general";
    const int64_t limit = adjusted_limit(args, 15, 8);
    if (query.empty()) return std::string(web_observe_texts::github_query_empty);
    const std::string program = fill_program(embedded::observe_github_py(), {
                                                                                {"query", query},
                                                                                {"topic", topic},
                                                                                {"limit", limit},
                                                                                {"github_api_root", sites.github_api_root},
                                                                                {"github_web_root", sites.github_web_root},
                                                                            });
    const std::string output = run_python_observer(program, k_github_limit_seconds, "github_repo_search_failed", cancel);
    return coded_result("github_repo_search", "topic=" + topic + ";limit=" + std::to_string(limit), output);
}

// The parameter has no name because nothing in the call changes the answer.
std::string browser_dom_observe(const Json&) {
    // The double braces around "ok" matter: they make an object holding one member, where a single
    // pair of braces would give the array ["ok", false].
    const Json record = {
        {"error", web_observe_texts::dom_unavailable},
        {"schema", "kelo.browser_dom.v1"},
        {"status", "browser_dom_failed"},
        {"verified", {{"ok", false}}},
    };
    return to_compact(record);
}

} // namespace kelo
