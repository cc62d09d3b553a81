// The system prompt of a turn, rebuilt for every turn: the base text, what
// the assistant knows about the user, the live-web and current-facts rules,
// the office rules for office work, the local time and an unfinished task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// What the prompt is built from; everything but `prompt` is read from the
// data folder and the system by build_system_prompt.
struct SystemPromptInputs {
    // The user's request, for the office test.
    std::string_view prompt;
    // memory.md as read; a blank text adds no memory section.
    std::string_view memory;
    // The local date and time; empty adds no date line.
    std::string_view date;
    // The resume text of an unfinished task.
    std::optional<std::string> resume{};
};

// True when the trimmed, lower-cased prompt names both an office subject
// and an office action.
bool needs_office_rules(std::string_view prompt);

// The pieces joined without separators; each brings its own line feeds.
std::string assemble_system_prompt(const SystemPromptInputs& inputs);

// The system prompt for `prompt`, with memory.md, the date text and the
// latest task's resume context.
std::string build_system_prompt(std::string_view prompt);

} // namespace kelo
