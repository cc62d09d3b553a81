// The schemas, tool names, word tables and fixed rule texts of the
// preflights in preflights.h. Data only.
#pragma once

#include <span>
#include <string_view>

namespace kelo::preflight_texts {

// Live web: the record, and the rule text around the date and year.
extern const std::string_view live_web_schema;
extern const std::string_view platform_trends;
extern const std::string_view browser_observe;
extern const std::string_view xiaohongshu;
extern const std::string_view bilibili;
extern const std::string_view search_mode;
extern const std::string_view live_web_call_prefix;
extern const std::string_view live_web_title;
extern const std::string_view live_web_time_label;
extern const std::string_view live_web_year_label;
// head, year, middle, year, tail.
extern const std::string_view live_web_rule_head;
extern const std::string_view live_web_rule_middle;
extern const std::string_view live_web_rule_tail;

extern const std::string_view program_launch_call_prefix;
extern const std::string_view program_launch_rule;

extern const std::string_view runtime_settings_schema;
extern const std::string_view settings_tool;
// The task kind that fires the runtime settings preflight.
extern const std::string_view runtime_settings_kind;
extern const std::string_view runtime_settings_call_prefix;
extern const std::string_view runtime_settings_rule;

// Self capability: a whole prompt that is a follow-up answer fires alone;
// otherwise a self word and an ability word without a code marker.
extern const std::string_view self_capability_schema;
extern const std::span<const std::string_view> follow_up_answers;
extern const std::span<const std::string_view> self_words;
extern const std::span<const std::string_view> ability_words;
extern const std::span<const std::string_view> code_markers;
// Run in this order, each with an empty argument object.
extern const std::span<const std::string_view> audit_tools;
extern const std::string_view self_capability_call_prefix;
// head, schema, middle, the tool names joined by the separator, tail.
extern const std::string_view self_capability_rule_head;
extern const std::string_view self_capability_rule_middle;
extern const std::string_view self_capability_rule_tail;
extern const std::string_view tool_separator;

extern const std::string_view delivery_schema;
extern const std::string_view deliver_tool;
extern const std::string_view delivery_rule;

// GitHub research: the first topic with a word in the lower-cased prompt,
// else the general one.
struct Topic {
    std::string_view name;
    std::span<const std::string_view> words;
};
extern const std::string_view github_schema;
extern const std::string_view github_tool;
extern const std::string_view github_call_prefix;
extern const std::string_view github_rule;
extern const std::span<const Topic> github_topics;
extern const std::string_view general_topic;

} // namespace kelo::preflight_texts
