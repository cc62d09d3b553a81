/*
 * Compares the program name with a fixed list, then, for a few package and settings tools, looks
 * at the leading arguments; whatever matches neither counts as not changing state.
 */
#include "runtime_kernel/program_rules.h"

#include <algorithm>

namespace kelo {

namespace {

constexpr std::string_view k_always_changing[] = {
    "tee",   "rm",     "mv",       "cp",       "dd",       "kill",     "wget",     "sudo",      "rmdir",
    "chmod", "chown",  "reboot",   "unlink",   "killall",  "shutdown", "diskutil", "truncate",  "launchctl",
};

// Past the end it gives an empty view, so callers need no size check: "corepack pnpm" alone
// compares "" with "install" and yields false. The view points into `arguments` and must not
// outlive it.
std::string_view first(const std::vector<std::string>& arguments, size_t index = 0) {
    return index < arguments.size() ? std::string_view(arguments[index]) : std::string_view();
}

} // namespace

bool program_changes_state(std::string_view program, const std::vector<std::string>& arguments) {
    if (std::find(std::begin(k_always_changing), std::end(k_always_changing), program) != std::end(k_always_changing))
        return true;
    const std::string_view head = first(arguments);
    if (program == "pip" || program == "pip3") return head == "install";
    if (program == "brew") return head == "install" || head == "uninstall";
    if (program == "corepack") return head == "pnpm" && first(arguments, 1) == "install";
    if (program == "defaults") return head == "write";
    return false;
}

} // namespace kelo
