/*
 * Gets the extractor's answer, either from an environment variable or by one HTTP request to the
 * provider, and hands the text to the lenient JSON reader. Both sources meet at that reader, so
 * they follow the same parsing rules. In the request path each step returns its own error text,
 * and the first failure ends the extraction; there is no retry here.
 */
#include "agent/memory_extract.h"

#include <optional>
#include <string>

#include "agent/memory_candidates.h"
#include "agent/memory_texts.h"
#include "config/providers.h"
#include "common/text.h"
#include "platform/http_client.h"
#include "platform/paths.h"

namespace kelo {

namespace {

namespace texts = memory_texts;

constexpr char k_mock_variable[] = "KELO_MEMORY_EXTRACT_MOCK_JSON";
// Keeps an error text short when the server answers with a long body, such as a whole HTML page.
constexpr size_t k_status_body_chars = 160;

std::string status_error(long status, std::string_view body) {
    return fill_slots(texts::status_format, {http_status_text(status), take_chars(body, k_status_body_chars)});
}

// The answer text of the reply, or the error of the step that failed.
Result<std::string> answer_text(const Json& provider, const std::vector<Json>& sessions,
                                const MemoryExtractionOptions& options) {
    const Json body = memory_extraction_body(provider, sessions);
    const Json* key = find_member(provider, "api_key");
    // Only a missing or non-string key stops here, before anything is sent.
    if (!key || !key->is_string()) return make_error(std::string(texts::no_key));
    const Json* chat_url = find_member(provider, "chat_url");

    HttpRequest request;
    request.method = "POST";
    request.url = chat_url && chat_url->is_string() ? chat_url->get<std::string>()
                                                    : chat_url_for(provider_defaults("deepseek").base_url);
    // Set by hand: an empty key still sends "Bearer ".
    request.headers = {{"Authorization", "Bearer " + key->get<std::string>()},
                       {"Content-Type", "application/json"}};
    request.body = to_compact(body);
    request.connect_timeout = options.connect_timeout;
    request.total_timeout = options.total_timeout;
    request.cancel = options.cancel;

    Result<HttpResponse, HttpFailure> sent = http_send(request);
    // A status that arrived counts even if the body did not. A 503 with a broken body is reported
    // as a status error, while a 200 with a broken body goes on with empty text and ends as
    // invalid JSON. Only a failure with status 0 is reported as a failed request.
    long status = 0;
    std::string raw_body;
    if (sent) {
        status = sent->status;
        raw_body = std::move(sent->body);
    } else if (sent.error().status != 0) {
        // The head arrived and the body broke off: the body reads as empty.
        status = sent.error().status;
    } else {
        return make_error(std::string(texts::request_failed) + sent.error().text);
    }
    // Converted once, ahead of both uses: the excerpt in a status error and the JSON parse.
    const std::string text = utf8_lossy(raw_body);
    if (status < 200 || status > 299) return make_error(status_error(status, text));

    Result<Json> reply = parse_json(text);
    if (!reply) return make_error(std::string(texts::response_json_invalid) + reply.error().text);
    const Json* choices = find_member(*reply, "choices");
    // The emptiness test guards the index: reading element 0 of an empty const array is undefined.
    // Each later lookup passes a null pointer on, so a gap at any level ends in the one
    // missing-content error.
    const Json* first = choices && choices->is_array() && !choices->empty() ? &(*choices)[0] : nullptr;
    const Json* message = first ? find_member(*first, "message") : nullptr;
    const Json* content = message ? find_member(*message, "content") : nullptr;
    if (!content || !content->is_string()) return make_error(std::string(texts::response_missing_content));
    return content->get<std::string>();
}

} // namespace

Json memory_extraction_body(const Json& provider, const std::vector<Json>& sessions) {
    Json listed = Json::array();
    for (const Json& session : sessions) listed.push_back(session);
    // The payload becomes JSON text inside the user message's content, so it is encoded a second
    // time when the whole body is serialized.
    const Json payload = {{"instruction", texts::extraction_instruction}, {"sessions", std::move(listed)}};
    return Json{
        {"messages", Json::array({Json{{"content", texts::extraction_system}, {"role", "system"}},
                                  Json{{"content", to_compact(payload)}, {"role", "user"}}})},
        {"model", text_or(provider, "model", texts::default_model)},
        {"stream", false},
        {"temperature", 0},
    };
}

Result<Json> request_memory_extraction(const Json& provider, const std::vector<Json>& sessions,
                                       const MemoryExtractionOptions& options) {
    std::optional<std::string> answer = env_value(k_mock_variable);
    // A value that is not UTF-8 is treated as unset, so the real request is made.
    if (answer && !is_valid_utf8(*answer)) answer.reset();
    if (!answer) {
        Result<std::string> received = answer_text(provider, sessions, options);
        if (!received) return received.error();
        answer = std::move(received).value();
    }
    return parse_json_object_lenient(*answer);
}

} // namespace kelo
