/*
 * Scripts streamed chat answers on the fake server and reads back the messages that requests
 * carried.
 */
#include "support/fake_provider.h"

namespace kelo::testing {

Json delta_event(const Json& delta) { return Json{{"choices", Json::array({Json{{"delta", delta}}})}}; }

Json text_event(std::string_view text) { return delta_event({{"content", text}}); }

// The base class is constructed first, so the server already has its port when url() builds the
// value for m_environment.
FakeProvider::FakeProvider(std::string_view key)
    : m_environment({{"DEEPSEEK_API_KEY", std::string(key)}, {"DEEPSEEK_BASE_URL", url("/v1")}}) {}

void FakeProvider::answer(const std::vector<Json>& events, size_t times) {
    enqueue("POST", k_chat_path, sse_response(events), times);
}

Json FakeProvider::sent_messages(size_t request) const {
    const std::vector<RecordedRequest> received = requests();
    if (request >= received.size()) return nullptr;
    return must(parse_json(received[request].body))["messages"];
}

} // namespace kelo::testing
