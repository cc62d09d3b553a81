// The word lists of the prompt tests in prompt_tests.h. Data only.
#pragma once

#include <span>
#include <string_view>

namespace kelo::prompt_tests_texts {

// The five lists of the live-web test, matched against the lower-cased
// prompt with its white space removed: platform and web, time and trend,
// question, market and pay, information words.
extern const std::span<const std::string_view> live_web_platform_words;
extern const std::span<const std::string_view> live_web_time_words;
extern const std::span<const std::string_view> live_web_question_words;
extern const std::span<const std::string_view> live_web_market_words;
extern const std::span<const std::string_view> live_web_info_words;
// Phrases of a reply that refuses to look (lower-cased reply).
extern const std::span<const std::string_view> refusal_phrases;
// A GitHub research prompt names a source and a research word.
extern const std::span<const std::string_view> github_source_words;
extern const std::span<const std::string_view> github_research_words;

} // namespace kelo::prompt_tests_texts
