// A guardian that is still thinking: the DeepSeek variables point at a fake
// server whose one verdict ("approve") starts only after `delay`, so a
// review waiting for it ends at its limit or with its turn first. The
// default comes late enough (below the shipped 25 s review limit) that a
// review which waited for it cannot pass for one that ended early. Every
// other provider variable is unset; all restored when it ends.
#pragma once

#include <chrono>

#include "support/fake_http_server.h"
#include "support/provider_environment.h"

namespace kelo::testing {

class SlowGuardian {
public:
    explicit SlowGuardian(std::chrono::milliseconds delay = std::chrono::seconds(20));

    // Whether the review asked it, within `limit`.
    bool was_asked(std::chrono::milliseconds limit = std::chrono::seconds(2)) const {
        return m_server.wait_for_requests(1, limit);
    }

private:
    FakeHttpServer m_server;
    ProviderEnvironment m_environment;
};

} // namespace kelo::testing
