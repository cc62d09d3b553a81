// What the memory run's tests share: stored sessions, extractor answers and
// the model-facing texts, copied byte for byte from the fixed texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "support/fake_http_server.h"
#include "support/fake_provider.h"

namespace kelo::testing {

// The extractor's system text (101 bytes) and instruction (285 bytes).
extern const std::string k_memory_extraction_system;
extern const std::string k_memory_extraction_instruction;
// The consolidation's system text (183 bytes) and user text, whose first
// "{}" is the old memory text and the second the candidates JSON.
extern const std::string k_memory_consolidation_system;
extern const std::string k_memory_consolidation_user;

// Stores `messages` as the whole rollout of session `id` (and indexes it)
// through the session store, as a finished turn would.
void store_session(const std::string& id, const std::vector<Json>& messages);

// A non-streamed chat-completions reply: {"choices":[{"message":{"content"}}]}.
FakeResponse chat_completion(const Json& content);
// The same, whose content is the compact text of `answer`.
FakeResponse extractor_answer(const Json& answer);

// {"candidates":[...]} as the extractor proposes them.
Json candidates_answer(const std::vector<Json>& candidates);
// One memory run's two answers on the provider's chat URL, in the order the
// run asks: the extractor's JSON reply, then the consolidation turn's
// streamed `reply`, its single chunk sent after `delay`.
void queue_memory_run(FakeProvider& server, const Json& extraction, std::string_view reply,
                      std::chrono::milliseconds delay = {});
// The consolidation reply carrying `markdown` as its memory_markdown.
std::string consolidation_reply(const Json& markdown);

} // namespace kelo::testing
