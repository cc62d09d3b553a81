#include "platform/applescript.h"

namespace kelo {

// No osascript here: asking would only cost a failed start per question.
std::string run_osascript(std::string_view) { return ""; }

} // namespace kelo
