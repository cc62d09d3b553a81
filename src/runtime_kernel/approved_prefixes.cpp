/*
 * Turns a shell command into a short key and keeps the approved keys in a JSON file. A command is
 * normalized and cut by command_prefix, then looked up or added through the functions that also
 * take whole texts, so both kinds share one set. Reading and recording work out the location from
 * HOME in the same way, and both insist on a private folder when it lies in the shared temporary
 * one.
 */
#include "runtime_kernel/approved_prefixes.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/file_lock.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

constexpr std::string_view k_file_in_home = ".kelo/exec-approved-prefixes.json";
constexpr size_t k_prefix_words = 3;

// Tried in this order; the first that matches wins, so "npm run replay:ui"
// comes before its longer relatives.
constexpr std::string_view k_verification_prefixes[] = {
    "cargo test",   "cargo check", "npm run replay:ui", "npm run replay:ui:browser", "npm run replay:ui:static",
    "npm test",     "pnpm test",   "yarn test",         "git status",                "git diff",
    "git log",
};

// The pieces between runs of Unicode white space.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (char32_t code_point : decode_utf8(text)) {
        if (is_white_space(code_point)) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has no promised content, so it is cleared before the next word;
            // this also covers a run of several blanks.
            current.clear();
            continue;
        }
        append_utf8(current, code_point);
    }
    // The last word has no white space after it to push it.
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// The result points into `text`, which must outlive it; canonical_command holds the joined string
// until its copy is made.
std::string_view strip_semicolons(std::string_view text) {
    const size_t first = text.find_first_not_of(';');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(';');
    return text.substr(first, last - first + 1);
}

// The data folder itself is private; create_folder knows it only under a
// usable HOME, so the other bases get the same mode here.
Result<void> make_folder(const std::string& folder) {
    if (folder == data_dir()) return create_folder(folder);
    return create_directories(folder, 0700);
}

struct ApprovalsLocation {
    std::string path;
    // In the system's temporary folder, which other users share.
    bool shared = false;
};

ApprovalsLocation approvals_location(std::optional<std::string_view> home) {
    if (home && is_valid_utf8(*home))
        return {(std::filesystem::path(std::string(*home)) / std::string(k_file_in_home)).string(), false};
    return {(std::filesystem::path(system_temp_folder()) / std::string(k_file_in_home)).string(), true};
}

std::optional<std::string> home_variable() { return env_value("HOME"); }

} // namespace

std::string canonical_command(std::string_view command) {
    const std::string joined = join(words_of(command), " ");
    // Semicolons go first, then the blanks they leave bare: "; ls ;" becomes " ls " and then "ls".
    // Semicolons between commands stay, as in "a; b".
    return std::string(trim(strip_semicolons(joined)));
}

std::string command_prefix(std::string_view command) {
    const std::string canonical = canonical_command(command);
    const std::string lowered = to_lower(canonical);
    for (std::string_view prefix : k_verification_prefixes) {
        if (lowered == prefix) return std::string(prefix);
        // The blank must follow at once, so that whole words match: "git status -s" gives "git
        // status", but "git statusx" goes on to the three-word rule. In the same way "npm run
        // replay:ui:browser" passes over "npm run replay:ui", as ':' comes next, and matches its
        // own entry.
        if (lowered.size() > prefix.size() && lowered.starts_with(prefix) && lowered[prefix.size()] == ' ')
            return std::string(prefix);
    }
    // Cut from the canonical text, not the lowered one, so letter case counts here: "Git Push
    // origin main" gives "Git Push origin".
    std::vector<std::string> words = words_of(canonical);
    if (words.size() > k_prefix_words) words.resize(k_prefix_words);
    return join(words, " ");
}

std::string approved_prefixes_path_for(std::optional<std::string_view> home) {
    return approvals_location(home).path;
}

std::string approved_prefixes_path() { return approvals_location(home_variable()).path; }

std::set<std::string> load_approved_prefixes() {
    const ApprovalsLocation location = approvals_location(home_variable());
    if (location.shared && !is_private_folder(parent_path(location.path))) return {};
    Result<std::string> content = read_file(location.path, {.max_bytes = k_settings_file_byte_limit});
    if (!content || !is_valid_utf8(*content)) return {};
    Result<Json> parsed = parse_json(*content);
    if (!parsed || !parsed->is_array()) return {};
    std::set<std::string> prefixes;
    for (const Json& entry : *parsed) {
        // One entry that is no string voids the whole list: ["ls -la", 3] gives no approvals
        // rather than one.
        if (!entry.is_string()) return {};
        prefixes.insert(entry.get<std::string>());
    }
    return prefixes;
}

bool has_approved_prefix(std::string_view command) { return has_approved_text(command_prefix(command)); }

Result<void> record_approved_prefix(std::string_view command) { return record_approved_text(command_prefix(command)); }

bool has_approved_text(std::string_view text) {
    // An empty command has an empty prefix, so it is refused here even if the file holds an empty
    // text.
    if (text.empty()) return false;
    return load_approved_prefixes().contains(std::string(text));
}

Result<void> record_approved_text(std::string_view text) {
    if (text.empty()) return Result<void>::success();
    const ApprovalsLocation location = approvals_location(home_variable());
    const std::string folder = parent_path(location.path);
    if (Result<void> made = make_folder(folder); !made) return made;
    // Checked once the folder exists, since make_folder may have found it already there, and
    // before the lock or the file is touched.
    if (location.shared && !is_private_folder(folder))
        return make_error("approved prefixes: " + folder + " is not a private folder of ours");
    // Another process (the window beside a headless server) may record an
    // approval at the same time: each rewrites the whole file from what it read.
    Result<FileLock> lock = FileLock::acquire(location.path);
    if (!lock) return lock.error();
    // Read under the lock, so that an entry another process has just added is carried into the
    // rewrite. `lock` stays in scope until the write has returned.
    std::set<std::string> prefixes = load_approved_prefixes();
    prefixes.insert(std::string(text));
    // std::set of std::string orders by bytes, which is the file's order.
    Json array = Json::array();
    for (const std::string& entry : prefixes) array.push_back(entry);
    return write_file_atomic(location.path, to_pretty(array));
}

} // namespace kelo
