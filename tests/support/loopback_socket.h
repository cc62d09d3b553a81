// A TCP socket bound to a free port on 127.0.0.1, for the fakes that stand
// in for a server (listening) or for one that refuses (bound only).
#pragma once

namespace kelo::testing {

struct LoopbackSocket {
    // -1 when no socket could be had.
    int fd = -1;
    int port = 0;
};

// The caller closes `fd`.
LoopbackSocket bind_loopback_socket();

} // namespace kelo::testing
