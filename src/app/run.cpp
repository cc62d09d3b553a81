#include "app/run.h"

#include <cstdio>

namespace kelo {

int run(int, char**) {
    // FIXME: the headless server and the window application take over here.
    std::fputs("kelo: start with --headless --stdio for the JSON-RPC server\n", stderr);
    return 2;
}

} // namespace kelo
