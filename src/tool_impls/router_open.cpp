/*
 * Each tool here reads one text argument, refuses a bad one before anything is launched, runs the
 * opener under the limits from open_options, and turns the outcome into a fixed answer. The
 * opener's result is judged in one place, opened(). Only run_open_url looks further: once the
 * opener has succeeded it asks what the front tab shows.
 */
#include "tool_impls/router_open.h"

#include "config/system_helpers.h"
#include "common/text.h"
#include "platform/desktop_entries.h"
#include "tool_impls/browser_tabs.h"
#include "tool_impls/router_args.h"
#include "tool_impls/router_texts.h"

namespace kelo {

namespace {

namespace texts = router_texts;

OpenOptions open_options(const ToolCallContext& context, const OpenToolOptions& options) {
    return {.time_limit = options.time_limit, .cancel = context.cancel};
}

// A result without a value and a non-zero exit code both count as failure. The value test comes
// first because the code may be read only when there is one.
bool opened(const Result<int>& code) { return code && *code == 0; }

// The ranges are spelled out, so the answer does not depend on the locale as isalnum's would.
bool is_allowed_ascii(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case '-': case '.':
        return true;
    default:
        return false;
    }
}

std::string_view tab_words(TabCheck check) {
    switch (check) {
    case TabCheck::Matched: return texts::url_verified;
    case TabCheck::NotMatched: return texts::url_not_seen;
    case TabCheck::Unreadable: break;
    }
    // Unreadable leaves the switch and lands here, so every path returns a text.
    return texts::browser_unreadable;
}

} // namespace

bool is_valid_app_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xE5 is negative: without the cast it would
        // pass the test below 0x80 and then be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !is_allowed_ascii(byte)) return false;
    }
    return true;
}

std::string run_open_path(const Json& args, const ToolCallContext& context, const OpenToolOptions& options) {
    const std::string path = text_argument(args, "path");
    if (!is_absolute_path(path)) return std::string(texts::path_invalid);
    // Described before opening, so a path that cannot be described is never handed to the opener.
    Result<std::string> described = describe_path(path);
    if (!described) return fill_slots(texts::open_undescribed, {described.error().text});
    if (!opened(shell_open(path, open_options(context, options)))) return fill_slots(texts::open_failed, {path});
    return fill_slots(texts::opened_path, {path_tail(path), *described});
}

std::string run_open_app(const Json& args, const ToolCallContext& context, const OpenToolOptions& options) {
    const std::string name = text_argument(args, "name");
    if (!is_valid_app_name(name)) return std::string(texts::app_name_invalid);
    const std::optional<std::string> entry = find_application_entry(name, application_folders());
    // A missing entry ends the test before *entry is read, and gives the same answer as a failed
    // launch.
    if (!entry || !opened(launch_desktop_entry(*entry, open_options(context, options))))
        return fill_slots(texts::open_failed, {name});
    return fill_slots(texts::opened, {name, texts::handed_to_system});
}

std::string run_open_url(const Json& args, const ToolCallContext& context, const OpenToolOptions& options) {
    const std::string url = text_argument(args, "url");
    // The scheme exactly as written, in lower case; nothing else is checked.
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::string(texts::url_invalid);
    if (!opened(shell_open(url, open_options(context, options)))) return fill_slots(texts::open_failed, {url});
    // The tab check changes only the words in the second slot; the answer stays "opened" even when
    // no browser could be read.
    return fill_slots(texts::opened, {url, tab_words(check_front_tab_url(url, options.run_script))});
}

} // namespace kelo
