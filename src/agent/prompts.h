// The fixed texts of the system prompts (a turn's and a sub-agent's) and the
// word lists of the office test.
#pragma once

#include <span>
#include <string_view>

namespace kelo::prompts {

// Who the assistant is, how it works, how it uses its tools and how it speaks.
extern const std::string_view base_system_prompt;
// Put before the text of memory.md; starts with two line feeds, ends with one.
extern const std::string_view memory_header;
// The three rule blocks, each starting with two line feeds.
extern const std::string_view live_web_rules;
extern const std::string_view current_facts_rules;
extern const std::string_view office_rules;
// The date line: heading (with its two line feeds), the date text, the note.
extern const std::string_view date_heading;
extern const std::string_view date_note;

// The sub-agent's system prompt: the intro ("{}" stands for the role, then
// for the parent's session id), then the three rule lines, joined by line feeds.
extern const std::string_view child_agent_intro;
extern const std::string_view child_agent_rule_tools;
extern const std::string_view child_agent_rule_limits;
extern const std::string_view child_agent_rule_spawn;

// The office test: a prompt naming one of each gets office_rules.
extern const std::span<const std::string_view> office_domain_words;
extern const std::span<const std::string_view> office_action_words;

} // namespace kelo::prompts
