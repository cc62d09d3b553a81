/*
 * Answers scripts from an ordered list of substring rules and logs each one. Asking and scripts()
 * share a mutex, so they may run on different threads.
 */
#include "support/scripted_applescript.h"

namespace kelo::testing {

AppleScriptRunner ScriptedAppleScript::runner() {
    return [this](std::string_view script) {
        std::lock_guard lock(m_mutex);
        m_scripts.emplace_back(script);
        for (const Rule& rule : m_rules)
            if (script.find(rule.contains) != std::string_view::npos) return rule.answer;
        return std::string();
    };
}

std::vector<std::string> ScriptedAppleScript::scripts() const {
    std::lock_guard lock(m_mutex);
    return m_scripts;
}

std::string process_running_script(std::string_view name) {
    return "tell application \"System Events\" to (exists process \"" + std::string(name) + "\")";
}

// The catch-all must come last, since it matches the named browsers' questions too. The closing
// quote in each rule keeps "Google Chrome" from matching "Google Chrome Canary".
std::vector<ScriptedAppleScript::Rule> running_browsers(std::initializer_list<std::string_view> names) {
    std::vector<ScriptedAppleScript::Rule> rules;
    for (std::string_view name : names) rules.push_back({"process \"" + std::string(name) + "\"", "true"});
    // Every other process question is answered no.
    rules.push_back({"exists process ", "false"});
    return rules;
}

} // namespace kelo::testing
