// AppleScript as running browsers would answer it, for the tools that ask
// through an AppleScriptRunner: a script gets the answer of the first rule
// whose text it contains ("" when none, as from a browser that is not
// running), and every script asked is kept in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/applescript.h"

namespace kelo::testing {

class ScriptedAppleScript {
public:
    struct Rule {
        std::string contains;
        std::string answer;
    };

    explicit ScriptedAppleScript(std::vector<Rule> rules = {}) : m_rules(std::move(rules)) {}
    ScriptedAppleScript(const ScriptedAppleScript&) = delete;
    ScriptedAppleScript& operator=(const ScriptedAppleScript&) = delete;

    // A runner that asks this object; it must not outlive it.
    AppleScriptRunner runner();
    // The scripts asked so far, in order.
    std::vector<std::string> scripts() const;

private:
    std::vector<Rule> m_rules;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_scripts;
};

// The question whether a process of that name runs, as the tools ask it.
std::string process_running_script(std::string_view name);
// The rule that makes exactly these browsers (by process name) run.
std::vector<ScriptedAppleScript::Rule> running_browsers(std::initializer_list<std::string_view> names);

} // namespace kelo::testing
