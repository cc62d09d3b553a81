#include "app/config/system_helpers.h"

#include "platform/paths.h"

namespace kelo {

// FIXME: interim bodies until the process layer lands.
std::string run_osascript(std::string_view) { return ""; }

std::string date_text() { return run_osascript("get (current date) as string"); }

std::string augmented_path() { return env_value("PATH").value_or(""); }

Result<std::string> describe_path(std::string_view) { return make_error("describe_path: not available yet"); }

Result<int> shell_open(std::string_view) { return make_error("shell_open: not available yet"); }

} // namespace kelo
