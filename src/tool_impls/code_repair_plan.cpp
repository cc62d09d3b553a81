/*
 * Reads the text of a test run and answers with a compact JSON record of what failed and where to
 * look. Two separate readings give the failure: analyze_tool_result supplies the class and the
 * hint, while a word search here supplies the finer kind. The output is also split into lines and
 * words; named_file cuts a path out of a word, and the collector keeps it if it is a code file
 * inside the project. Class and candidates together decide the status, and the status decides the
 * next step.
 */
#include "tool_impls/code_repair_plan.h"

#include <array>
#include <optional>
#include <set>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/user_files.h"
#include "runtime/analysis.h"
#include "tool_impls/code_text.h"
#include "tool_impls/code_tool_texts.h"
#include "tool_impls/project_paths.h"

namespace kelo {

namespace {

namespace texts = code_tool_texts;

constexpr size_t k_candidate_limit = 8;
// Bounds the quoted line, so one very long line of output cannot swell the record.
constexpr size_t k_evidence_limit = 220;
// The colon is left out on purpose of the cut: a tail such as ":42:5" is dropped by cutting after
// the extension instead.
constexpr std::string_view k_stripped_chars = "\"'(),;[]`{}";
// Longest first, so ".tsx" is tried before ".ts" and ".json" before ".js".
constexpr std::array<std::string_view, 11> k_source_extensions = {
    ".html", ".json", ".toml", ".mjs", ".tsx", ".jsx", ".css", ".rs", ".js", ".ts", ".md",
};

// The compilers' and test runners' own words, read from the lower-cased output.
std::string_view failure_kind(std::string_view lowered) {
    // The first matching test wins, so the order ranks the kinds: output with both "test timeout"
    // and "panicked at" is a timeout.
    if (contains_any(lowered, {texts::repair_timeout_word, "test timeout"})) return "timeout";
    if (contains(lowered, texts::repair_html_shell_word)) return "html_shell";
    if (contains_any(lowered, {"error[", "could not compile", "failed to compile"})) return "compile_error";
    // The search words are in lower case because the text is; "assertionerror" finds
    // AssertionError.
    if (contains_any(lowered, {"assertion `left", "assertion failed", "panicked at", "assertionerror"})) {
        return "assertion";
    }
    // The space after "fail" keeps words such as "failure" from matching.
    if (contains_any(lowered, {"fail ", "failed tests"})) return "test_failure";
    return "unknown";
}

// Written out because std::isalnum depends on the locale and is undefined for negative char
// values, which bytes of UTF-8 text can be.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The extension must end there: "x.rsx" names no Rust file.
std::optional<size_t> cut_after_extension(std::string_view word) {
    // Tries each dot from the left. In "jquery.min.js:10" the dot at 6 starts no listed extension;
    // the one at 10 starts ".js", which ends at 13 before a colon, so 13 is returned.
    for (size_t dot = word.find('.'); dot != std::string_view::npos; dot = word.find('.', dot + 1)) {
        for (std::string_view extension : k_source_extensions) {
            if (!word.substr(dot).starts_with(extension)) continue;
            const size_t end = dot + extension.size();
            // A letter or digit here means a longer extension, and the search goes on: "a.jsonl"
            // fits neither ".json" nor ".js" and gives nothing.
            if (end == word.size() || !is_ascii_alnum(word[end])) return end;
        }
    }
    return std::nullopt;
}

// Filters the named files and gathers those that pass, one entry per file, in the order they were
// first named.
class CandidateCollector {
public:
    // Relative names are joined to dir, while root must be its canonical form, because it is
    // compared with canonical paths.
    CandidateCollector(std::string dir, std::string root) : m_dir(std::move(dir)), m_root(std::move(root)) {}

    bool full() const { return m_candidates.size() >= k_candidate_limit; }
    // Moves the list out, so it is the last call on a collector.
    Json take() { return std::move(m_candidates); }

    void consider(std::string_view file, std::string_view line) {
        // Also the path check of every code tool: no way up and out.
        if (contains(file, "..")) return;
        // Absolute names are used as they are. Resolving comes before the root check, so that a
        // link inside the project is judged by its target; a name that does not resolve is
        // skipped.
        const Result<std::string> canonical = canonical_path(file.starts_with('/') ? std::string(file) : join_path(m_dir, file));
        if (!canonical) return;
        const std::optional<std::string> relative = path_below(*canonical, m_root);
        if (!relative || !names_regular_file(*canonical) || !is_code_text_file(*canonical)) return;
        // The first line that named a file is its evidence.
        if (!m_files.insert(*relative).second) return;
        m_candidates.push_back({{"evidence", clip_text(line, k_evidence_limit)}, {"file", *relative}});
    }

private:
    std::string m_dir;
    std::string m_root;
    std::set<std::string> m_files;
    // Starts as an array, so that a run without candidates yields [] and not null.
    Json m_candidates = Json::array();
};

Json candidates_named_in(const std::string& dir, const std::string& test_result) {
    const Result<std::string> root = canonical_path(dir);
    // An empty list is no error here: for a failed test it leads to "needs_observation".
    if (!root) return Json::array();
    CandidateCollector collector(dir, *root);
    for (std::string line : split(test_result, '\n')) {
        // Output with Windows line ends would otherwise carry the carriage return into the
        // evidence.
        if (line.ends_with('\r')) line.pop_back();
        for (std::string_view word : split_white_space(line)) {
            const std::string_view file = named_file(word);
            if (file.empty()) continue;
            collector.consider(file, line);
            // Checked after each word, so the scan stops in the middle of a line once the limit is
            // reached.
            if (collector.full()) return collector.take();
        }
    }
    return collector.take();
}

// Candidates count only for a failed or timed-out test; with another class the answer is
// "not_test_failure" even when files were named.
std::string_view status_of(std::string_view failure_class, bool has_candidates) {
    if (failure_class != "test_failed" && failure_class != "test_timeout") return "not_test_failure";
    return has_candidates ? "ready" : "needs_observation";
}

std::string_view next_step(std::string_view status) {
    if (status == "ready") return texts::repair_next_ready;
    if (status == "needs_observation") return texts::repair_next_needs_observation;
    return texts::repair_next_not_test_failure;
}

} // namespace

std::string_view named_file(std::string_view word) {
    const size_t start = word.find_first_not_of(k_stripped_chars);
    if (start == std::string_view::npos) return {};
    word = word.substr(start, word.find_last_not_of(k_stripped_chars) - start + 1);
    while (word.starts_with("file://")) word.remove_prefix(7);
    const std::optional<size_t> end = cut_after_extension(word);
    return end ? word.substr(0, *end) : std::string_view();
}

std::string code_repair_plan(const Json& args) {
    const std::string dir = trimmed_arg(args, "dir");
    const std::string test_result = trimmed_arg(args, "test_result");
    const std::string goal = trimmed_arg(args, "goal");
    // Refusals are plain lines, not JSON, and the argument checks come before the folder is looked
    // up.
    if (!is_allowed_project_dir(dir)) return std::string(texts::repair_bad_dir);
    if (test_result.empty()) return std::string(texts::repair_test_result_empty);
    if (!names_folder(dir)) return std::string(texts::repair_not_project) + base_name(dir);

    const Json analysis = analyze_tool_result(test_result);
    const std::string failure_class = text_or(analysis, "failure_class");
    Json candidates = candidates_named_in(dir, test_result);
    // Has to be worked out before the record is built, since building it moves the candidates
    // away.
    const std::string_view status = status_of(failure_class, !candidates.empty());
    const Json record = {
        {"candidates", std::move(candidates)},
        {"failure_class", failure_class},
        {"failure_kind", failure_kind(to_lower(test_result))},
        {"goal", goal},
        {"next", next_step(status)},
        {"repair_hint", text_or(analysis, "repair_hint")},
        {"schema", "kelo.code_repair_plan.v1"},
        {"status", status},
    };
    return to_compact(record);
}

} // namespace kelo
