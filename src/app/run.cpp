#include "app/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "app/shell_texts.h"
#include "platform/paths.h"
#include "platform/standard_descriptors.h"
#include "runtime/app_server.h"
#include "tool_impls/builtin_tools.h"

namespace kelo {

namespace {

// The window program lives beside us; the window libraries are linked into
// it alone, so the headless road starts without them.
constexpr char window_program[] = "kelo-window";

} // namespace

int run(int argc, char** argv) {
    // Before anything opens a file: none may take a standard descriptor's number.
    const ClosedStandardDescriptors closed = open_closed_standard_descriptors();
    // The headless road makes no window and starts no background work. Its
    // turns reach the built-in tools through the dispatch table: fill it
    // first (the window program fills its own).
    if (headless_requested(std::span<char* const>(argv, static_cast<size_t>(argc)))) {
        install_builtin_tools();
        return run_headless_stdio({}, closed);
    }
    const std::optional<std::string> folder = executable_dir();
    std::string reason = "cannot find the program's own folder";
    if (folder) {
        const std::string program = *folder + "/" + window_program;
        argv[0] = const_cast<char*>(program.c_str());
        ::execv(program.c_str(), argv);
        reason = program + ": " + std::strerror(errno);
    }
    const std::string line = std::string(shell_texts::startup_failed) + ": " + reason + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

} // namespace kelo
