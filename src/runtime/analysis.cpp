// FIXME: interim until the analysis module lands.
#include "runtime/analysis.h"

namespace kelo {

Json analyze_tool_result(std::string_view) { return Json{{"ok", true}}; }

} // namespace kelo
