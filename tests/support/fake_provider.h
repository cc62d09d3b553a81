// A model provider for one test: a FakeHttpServer that the DeepSeek
// variables point at ("/v1" under it, with the given key) while every other
// provider variable is unset; all restored when it ends. Declare it after the
// TempHome, so the settings come from the test too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "support/fake_http_server.h"
#include "support/provider_environment.h"

namespace kelo::testing {

// Where the turn code posts its chat requests.
inline constexpr char k_chat_path[] = "/v1/chat/completions";

// A streamed chat event carrying `delta`, and one carrying a text piece.
Json delta_event(const Json& delta);
Json text_event(std::string_view text);

class FakeProvider : public FakeHttpServer {
public:
    explicit FakeProvider(std::string_view key = "sk-fake-provider-key");

    // Queues a streamed answer of `events` for the next `times` chat requests.
    void answer(const std::vector<Json>& events, size_t times = 1);
    // The "messages" of the n-th request received (from 0); null when there is none.
    Json sent_messages(size_t request) const;
    size_t request_count() const { return requests().size(); }

private:
    ProviderEnvironment m_environment;
};

} // namespace kelo::testing
