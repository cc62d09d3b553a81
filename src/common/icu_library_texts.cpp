/*
 * Defines the two message templates that the header declares, as views of literals.
 */
#include "common/icu_library_texts.h"

namespace kelo::icu_library_texts {

const std::string_view missing = "ICU not loaded, only ASCII letters change case: {}";
const std::string_view lacks = "{} lacks {}";

} // namespace kelo::icu_library_texts
