// The words and record texts of the program launch decider. Data only.
#pragma once

#include <span>
#include <string_view>

namespace kelo::program_launch_texts {

// The registered program, as it stands in a lower-cased prompt and in the
// launch arguments.
extern const std::string_view program_name;
// Words that ask to start something.
extern const std::span<const std::string_view> launch_words;
// Words that turn the request to the program's folder instead.
extern const std::span<const std::string_view> folder_words;
extern const std::string_view schema;
extern const std::string_view tool;
extern const std::string_view mode;

} // namespace kelo::program_launch_texts
