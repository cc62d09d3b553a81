/*
 * Asks the browsers one after another through the given script runner, so a caller can supply its
 * own runner in place of osascript.
 */
#include "tool_impls/browser_tabs.h"

#include "common/text.h"
#include "tool_impls/browser_tabs_texts.h"

namespace kelo {

namespace texts = browser_tabs_texts;

// In the reverse order the backslash put before a quote would itself be doubled, and the quote
// would end the string early.
std::string applescript_escape(std::string_view text) {
    return replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\"");
}

bool app_is_running(std::string_view name, const AppleScriptRunner& run_script) {
    return run_script(fill_slots(texts::process_running_script, {applescript_escape(name)})) ==
           texts::running_answer;
}

TabCheck check_front_tab_url(std::string_view text, const AppleScriptRunner& run_script) {
    for (std::string_view browser : texts::browsers) {
        // Asked first because telling an application that is not running to do something would
        // launch it.
        if (!app_is_running(browser, run_script)) continue;
        const std::string script = browser == texts::safari ? std::string(texts::safari_front_tab_script)
                                                            : fill_slots(texts::front_tab_script, {browser});
        const std::string url = run_script(script);
        // No window, or the script could not run: ask the next browser.
        if (url.empty()) continue;
        return contains(url, text) ? TabCheck::Matched : TabCheck::NotMatched;
    }
    return TabCheck::Unreadable;
}

} // namespace kelo
