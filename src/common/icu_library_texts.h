// What a process tells when ICU cannot be loaded.
#pragma once

#include <string_view>

namespace kelo::icu_library_texts {

// The line on standard error; "{}" is the loader's reason.
extern const std::string_view missing;
// The reason when the library lacks a function: soname, function.
extern const std::string_view lacks;

} // namespace kelo::icu_library_texts
