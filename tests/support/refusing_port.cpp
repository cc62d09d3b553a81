/*
 * Keeps a bound socket open without calling listen on it; closing it in the destructor frees the
 * port.
 */
#include "support/refusing_port.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/loopback_socket.h"

namespace kelo::testing {

RefusingPort::RefusingPort() {
    const LoopbackSocket bound = bind_loopback_socket();
    // ADD_FAILURE does not leave the constructor, so the destructor still checks the descriptor.
    if (bound.fd < 0) ADD_FAILURE() << "cannot reserve a port";
    m_socket = bound.fd;
    m_port = bound.port;
}

RefusingPort::~RefusingPort() {
    if (m_socket >= 0) ::close(m_socket);
}

std::string RefusingPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

} // namespace kelo::testing
