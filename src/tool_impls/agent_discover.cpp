/*
 * Looks for an outside agent program by name and reports the findings as one compact JSON record.
 * `agent_discover` checks the arguments, runs the local scan and, unless asked to stay offline,
 * runs a Python program for the remote part. The local scan normalises the name once, then tries
 * `which`, the bundle folders and the source folders, turning each hit into a candidate. A lookup
 * that finds nothing adds no candidate and does not stop the scan, so an empty list is an ordinary
 * answer.
 */
#include "tool_impls/agent_discover.h"

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process_run.h"
#include "tool_impls/agent_texts.h"
#include "tool_impls/observe_runner.h"
#include "tool_impls/router_args.h"

namespace kelo {

namespace {

namespace texts = agent_texts;

constexpr size_t k_raw_output_chars = 800;

// `which <name>`, or none when it could not start or ran out of time.
std::optional<ProcessResult> run_which(std::string_view name, const AgentLookup& lookup) {
    // The name is an argument entry of its own, so a blank in it does not split it in two. A
    // non-zero exit still comes back as a result; the callers judge it with success().
    Result<ProcessResult> run = run_process({.spawn = {.argv = {"which", std::string(name)}},
                                             .stderr_mode = OutputMode::Discard,
                                             .time_limit = lookup.command_limit,
                                             .cancel = lookup.cancel});
    if (!run) return std::nullopt;
    return std::move(run.value());
}

Json candidate(std::string_view kind, std::string_view name, std::string_view path, std::string_view status) {
    return Json{{"kind", kind}, {"name", name}, {"path", path}, {"status", status}};
}

// A folder counts as a checkout when it holds package.json, "<name>.mjs" or openclaw.mjs, the last
// one for any name. node_modules or dist then decides the status: package.json alone gives
// "needs_setup", package.json with dist gives "ready_or_partially_ready".
std::optional<Json> source_checkout(const std::string& folder, const std::string& name) {
    const bool marked = path_exists(folder + "/package.json") || path_exists(folder + "/" + name + ".mjs") ||
                        path_exists(folder + "/openclaw.mjs");
    if (!marked) return std::nullopt;
    const bool ready = path_exists(folder + "/node_modules") || path_exists(folder + "/dist");
    return candidate("source_checkout", name, folder, ready ? "ready_or_partially_ready" : "needs_setup");
}

// The program's output as JSON, or one record holding it clipped.
Json remote_candidates(const std::string& raw_name, const DiscoveryOptions& options) {
    const std::string output = run_python_observer(agent_discovery_program(raw_name, options.hosts),
                                                   options.remote_limit_seconds, "agent_discover_failed",
                                                   options.lookup.cancel);
    // Valid JSON is passed on as it stands, without a check of its shape. Other output becomes an
    // array with one "unavailable" record, so a failed remote search does not cost the caller the
    // local findings.
    if (Result<Json> parsed = parse_json(output)) return std::move(parsed.value());
    return Json::array({Json{{"kind", "remote_discovery"},
                             {"raw", clip_text(output, k_raw_output_chars)},
                             {"status", "unavailable"}}});
}

} // namespace

// Only white space separates words, so "open-claw cli" becomes "Open-claw Cli".
std::string title_case_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view word : split_white_space(text)) {
        // The first character may take several bytes, so the rest of the word starts at
        // first.size(): for "élan" in UTF-8 that is byte 2.
        const std::string_view first = take_chars(word, 1);
        words.push_back(to_upper(first) + std::string(word.substr(first.size())));
    }
    return join(words, " ");
}

std::optional<std::string> which_path(std::string_view name, const AgentLookup& lookup) {
    const std::optional<ProcessResult> run = run_which(name, lookup);
    if (!run || !run->success()) return std::nullopt;
    // Trimming removes the newline that `which` prints after the path, which would otherwise end
    // up in the record.
    std::string path(trim(utf8_lossy(run->standard_output)));
    if (path.empty()) return std::nullopt;
    return path;
}

// Looks at the exit status alone, so it can be true where `which_path`, which also needs some
// output, returns none.
bool command_on_path(std::string_view name, const AgentLookup& lookup) {
    const std::optional<ProcessResult> run = run_which(name, lookup);
    return run && run->success();
}

// With the default root, "open-claw" gives "/Applications/Open-claw.app",
// "/Applications/open-claw.app" and "/Applications/open claw.app". Whether they exist is left to
// the caller.
std::vector<std::string> agent_bundle_paths(const std::string& name, const AgentLookup& lookup) {
    std::vector<std::string> paths;
    for (const std::string& bundle : {title_case_words(name), name, replace_all(name, "-", " ")})
        paths.push_back(lookup.applications_root + "/" + bundle + ".app");
    return paths;
}

// A HOME that is not valid UTF-8 is treated like an unset one: folders built from it go into JSON,
// which has to be UTF-8.
std::string agent_home() {
    const std::optional<std::string> home = env_value("HOME");
    if (!home || !is_valid_utf8(*home)) return "";
    return *home;
}

Json local_agent_candidates(std::string_view raw_name, const AgentLookup& lookup) {
    const std::string name = normalize_agent_name(raw_name);
    Json found = Json::array();
    if (std::optional<std::string> path = which_path(name, lookup))
        found.push_back(candidate("path_command", name, *path, "installed"));
    for (const std::string& path : agent_bundle_paths(name, lookup)) {
        if (path_exists(path)) found.push_back(candidate("mac_app", name, path, "installed"));
    }
    const std::string home = agent_home();
    // For "open-claw" these are "open-claw" and "openclaw" directly under HOME, then
    // "Desktop/open-claw" and "Desktop/AI/open-claw". Each folder that passes `source_checkout` is
    // listed, not just the first.
    for (const std::string& folder : {home + "/" + name, home + "/" + replace_all(name, "-", ""),
                                      home + "/Desktop/" + name, home + "/Desktop/AI/" + name}) {
        if (std::optional<Json> checkout = source_checkout(folder, name)) found.push_back(std::move(*checkout));
    }
    return found;
}

std::string agent_discover(const Json& args, const DiscoveryOptions& options) {
    const std::string raw_name = text_argument(args, "name");
    if (raw_name.empty()) return std::string(texts::discover_name_empty);
    const Json* offline_value = find_member(args, "offline");
    // Only the JSON value true turns the remote search off; the string "true" or the number 1
    // leaves it on.
    const bool offline = offline_value && offline_value->is_boolean() && offline_value->get<bool>();
    // The values are evaluated in the order written, so the local scan ends before the remote
    // search starts. "name" and the remote search use the name as given, while the local scan
    // normalises it. "next" and "policy" do not depend on what was found.
    const Json record = {
        {"local", local_agent_candidates(raw_name, options.lookup)},
        {"name", raw_name},
        {"next", Json::array({texts::next_launch, texts::next_confirm, texts::next_register})},
        {"policy",
         {{"do_not_open_source_folder_as_launch", true},
          {"install_requires_confirmation", true},
          {"prefer_official_source", true}}},
        {"remote", offline ? Json::array() : remote_candidates(raw_name, options)},
        {"schema", texts::discovery_schema},
    };
    return to_compact(record);
}

} // namespace kelo
