// The extraction step of a memory run: one chat-completions request, not
// streamed, that shows the model the recent sessions and asks for memory
// candidates as JSON. KELO_MEMORY_EXTRACT_MOCK_JSON, when set and UTF-8,
// is the model's answer: no key is needed and nothing is sent.
#pragma once

#include <chrono>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

struct MemoryExtractionOptions {
    std::chrono::milliseconds connect_timeout{15000};
    // From the start of the connection to the last byte of the body.
    std::chrono::milliseconds total_timeout{60000};
    // Raised when the process stops its turn threads.
    const CancelToken* cancel = nullptr;
};

// The request body: {"messages", "model", "stream":false, "temperature":0}.
Json memory_extraction_body(const Json& provider, const std::vector<Json>& sessions);

// POSTs the body to the provider's `chat_url` (the DeepSeek default without
// one) with its `api_key` and returns the JSON value found in the answer's
// content (parse_json_object_lenient). The error texts are the extract
// stage's own: no key, request failed, status, body not JSON, no content.
Result<Json> request_memory_extraction(const Json& provider, const std::vector<Json>& sessions,
                                       const MemoryExtractionOptions& options = {});

} // namespace kelo
