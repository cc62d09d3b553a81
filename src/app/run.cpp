#include "app/run.h"

#include <cstdio>
#include <span>

#include "runtime/app_server.h"
#include "tool_impls/builtin_tools.h"

namespace kelo {

int run(int argc, char** argv) {
    // Both roads run turns, whose built-in tools are reached through the
    // dispatch table: fill it first.
    install_builtin_tools();
    // The headless road makes no window and starts no background work.
    if (headless_requested(std::span<char* const>(argv, static_cast<size_t>(argc)))) return run_headless_stdio();
    // FIXME: the window application starts here once the shell exists.
    std::fputs("kelo: start with --headless --stdio for the JSON-RPC server\n", stderr);
    return 2;
}

} // namespace kelo
