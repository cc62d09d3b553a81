#include "tool_impls/media_browser.h"

#include "common/text.h"
#include "tool_impls/browser_tabs.h"
#include "tool_impls/browser_tabs_texts.h"
#include "tool_impls/media_search.h"
#include "tool_impls/media_texts.h"

namespace kelo {

namespace {

namespace texts = media_texts;
using browser_tabs_texts::browsers;
using browser_tabs_texts::safari;

// The answer of the first running browser whose output is one of the
// control script's own; no_browser_answer when none gives one.
std::string control_answer(std::string_view escaped_id, std::string_view escaped_js,
                           const AppleScriptRunner& run_script) {
    for (std::string_view browser : browsers) {
        if (!app_is_running(browser, run_script)) continue;
        const std::string script = browser == safari
                                       ? fill_slots(texts::safari_control_script, {escaped_id, escaped_id, escaped_js})
                                       : fill_slots(texts::control_script, {browser, escaped_id, escaped_id, escaped_js});
        std::string answer = run_script(script);
        // A browser without windows answers too, and ends the search.
        if (contains(answer, texts::answer_marker)) return answer;
    }
    return std::string(texts::no_browser_answer);
}

std::string_view ok_reply(std::string_view action) {
    if (action == "stop") return texts::stopped_reply;
    if (action == "pause") return texts::paused_reply;
    return texts::resumed_reply;
}

} // namespace

void open_in_browser(std::string_view previous_id, std::string_view id, std::string_view platform,
                     const OpenOptions& open, const AppleScriptRunner& run_script) {
    const std::string url = media_watch_url(id, platform);
    if (!previous_id.empty() && previous_id != id) {
        // Ids and URLs hold only letters, digits and URL characters, so they
        // go into the script as they are.
        for (std::string_view browser : browsers) {
            if (!app_is_running(browser, run_script)) continue;
            const std::string script = browser == safari ? fill_slots(texts::safari_tab_reuse_script, {previous_id, url})
                                                         : fill_slots(texts::tab_reuse_script, {browser, previous_id, url});
            if (run_script(script) == texts::tab_reused) return;
        }
    }
    // Whether the desktop could open it shows in the front-tab check.
    (void)shell_open(url, open);
}

std::string media_control(std::string_view action, std::string_view last_id, const AppleScriptRunner& run_script) {
    const std::string js = std::string(texts::control_js_head) + std::string(action) + std::string(texts::control_js_tail);
    const std::string answer = control_answer(applescript_escape(last_id), applescript_escape(js), run_script);
    if (contains(answer, texts::answer_ok)) return std::string(ok_reply(action));
    if (contains(answer, texts::answer_no_media)) return std::string(texts::no_media_reply);
    if (contains(answer, texts::answer_no_browser)) return std::string(texts::no_browser_reply);
    return std::string(texts::control_failed_prefix) + answer;
}

} // namespace kelo
