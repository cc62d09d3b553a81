// A port on 127.0.0.1 that is bound but not listening, for as long as the
// object lives: connecting to it is refused at once, and no other test can
// take the port meanwhile.
#pragma once

#include <string>
#include <string_view>

namespace kelo::testing {

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

private:
    int m_socket = -1;
    int m_port = 0;
};

} // namespace kelo::testing
