/*
 * Builds the system prompt by appending fixed sections and the turn's own data in a set order.
 * build_system_prompt reads the memory, date and resume context and passes them on;
 * assemble_system_prompt only joins, so its result depends on nothing but its inputs and the fixed
 * texts.
 */
#include "agent/system_prompt.h"

#include "agent/prompts.h"
#include "config/agent_settings.h"
#include "common/text.h"
#include "platform/date_text.h"
#include "runtime/task_resume.h"

namespace kelo {

namespace {

bool contains_any_word(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view word : words)
        if (contains(text, word)) return true;
    return false;
}

} // namespace

bool needs_office_rules(std::string_view prompt) {
    const std::string lowered = to_lower(trim(prompt));
    if (lowered.empty()) return false;
    // One hit from each list is needed: a subject without an action, or the reverse, leaves the
    // office rules out.
    return contains_any_word(lowered, prompts::office_domain_words) &&
           contains_any_word(lowered, prompts::office_action_words);
}

std::string assemble_system_prompt(const SystemPromptInputs& inputs) {
    std::string prompt(prompts::base_system_prompt);
    if (!is_blank(inputs.memory)) {
        prompt += prompts::memory_header;
        prompt += inputs.memory;
    }
    prompt += prompts::live_web_rules;
    prompt += prompts::current_facts_rules;
    if (needs_office_rules(inputs.prompt)) prompt += prompts::office_rules;
    if (!inputs.date.empty()) {
        prompt += prompts::date_heading;
        prompt += inputs.date;
        prompt += prompts::date_note;
    }
    if (inputs.resume) {
        prompt += "\n\n";
        prompt += *inputs.resume;
    }
    return prompt;
}

std::string build_system_prompt(std::string_view prompt) {
    // The inputs hold views of these two strings, which must outlive the call below.
    const std::string memory = read_memory_md();
    const std::string date = date_text();
    return assemble_system_prompt({
        .prompt = prompt,
        .memory = memory,
        .date = date,
        .resume = latest_task_resume_context(prompt),
    });
}

} // namespace kelo
