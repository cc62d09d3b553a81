// The fixed texts of the provider settings, byte for byte as the page and the
// user see them. Kept apart from the logic so a wording slip shows in one place.
#pragma once

#include <span>
#include <string_view>

namespace kelo::provider_texts {

// Built-in provider kinds: label, default model, role and capability words.
extern const std::string_view deepseek_label;
extern const std::string_view deepseek_model;
extern const std::string_view deepseek_role;
extern const std::span<const std::string_view> deepseek_caps;
extern const std::string_view qwen_label;
extern const std::string_view qwen_model;
extern const std::string_view qwen_role;
extern const std::span<const std::string_view> qwen_caps;
extern const std::string_view ark_label;
extern const std::string_view ark_model;
extern const std::string_view ark_role;
extern const std::span<const std::string_view> ark_caps;
extern const std::string_view openai_label;
extern const std::string_view openai_model;
extern const std::string_view openai_role;
extern const std::string_view openai_cap;

extern const std::string_view no_usable_provider;

// Saving and switching providers.
extern const std::string_view empty_key;
// Label words the page's own hints use while it waits for detection.
extern const std::span<const std::string_view> probe_label_words;
extern const std::string_view mock_probe_failure;
extern const std::string_view unknown_mock_provider;
extern const std::string_view probe_thread_panicked;
extern const std::string_view key_not_recognised;
extern const std::string_view last_probe_result;
extern const std::string_view qwen_word_tongyi;
extern const std::string_view ark_word_doubao;
extern const std::string_view ark_word_fangzhou;
extern const std::string_view provider_not_recognised;
extern const std::string_view provider_not_recognised_end;
extern const std::string_view provider_not_bound;
extern const std::string_view config_dir_failed;
extern const std::string_view config_write_failed;

// The task route tree: task kind and reason of each route.
extern const std::string_view route_main_task;
extern const std::string_view route_main_reason;
extern const std::string_view route_code_task;
extern const std::string_view route_code_reason;
extern const std::string_view route_office_task;
extern const std::string_view route_office_reason;
extern const std::string_view route_research_task;
extern const std::string_view route_research_reason;
extern const std::string_view route_media_task;
extern const std::string_view route_media_reason;

// The connection test.
extern const std::string_view missing_choices;

} // namespace kelo::provider_texts
