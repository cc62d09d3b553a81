// The word lists and rule texts of the task kind classifier. Data only;
// task_kind.cpp holds the rules.
#pragma once

#include <span>
#include <string_view>

namespace kelo::task_kind_texts {

struct TaskKindText {
    std::string_view kind;
    std::string_view rule;
};

// Pairs of lists: a prompt matches a pair when it holds a word of each.
extern const std::span<const std::string_view> settings_objects;
extern const std::span<const std::string_view> settings_questions;
extern const std::span<const std::string_view> code_words;
extern const std::span<const std::string_view> code_actions;
extern const std::span<const std::string_view> file_objects;
extern const std::span<const std::string_view> file_actions;
extern const std::span<const std::string_view> app_actions;
extern const std::span<const std::string_view> app_targets;
extern const std::span<const std::string_view> system_topics;
extern const std::span<const std::string_view> system_questions;
// Whole prompts (lower-cased) that only acknowledge.
extern const std::span<const std::string_view> acknowledgements;
// The ten kinds with their rule texts.
extern const std::span<const TaskKindText> kinds;

} // namespace kelo::task_kind_texts
