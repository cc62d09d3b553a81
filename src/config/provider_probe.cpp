/*
 * Finds out which provider kind a key belongs to by sending a tiny chat request to each candidate
 * until one accepts it. probe_provider walks the candidates and try_candidate judges one reply,
 * returning nothing on success or a short tagged error. probe_provider_thread runs the same walk
 * on its own thread and turns exceptions into error results. The caller still waits for the
 * outcome, since the thread is joined before returning.
 */
#include "config/provider_probe.h"

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "config/provider_texts.h"
#include "config/providers.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/http_client.h"

namespace kelo {

namespace {

namespace texts = provider_texts;

constexpr size_t k_excerpt_chars = 120;

// A server may echo what it was sent; the failure text is shown to the user.
std::string without_key(std::string text, const std::string& key) {
    return key.empty() ? text : replace_all(text, key, "[REDACTED]");
}

// The JSON reader's own words, without our "json: " tag.
std::string reader_error(std::string_view text) {
    constexpr std::string_view tag = "json: ";
    if (text.starts_with(tag)) text.remove_prefix(tag.size());
    return std::string(text);
}

// One token is enough to prove that the key works. With "stream" false the reply is expected as
// one JSON body, which is what try_candidate parses.
std::string ping_body(const std::string& model) {
    Json message = {{"content", "ping"}, {"role", "user"}};
    Json body = {{"max_tokens", 1}, {"model", model}, {"stream", false}};
    body["messages"] = Json::array({message});
    return to_compact(body);
}

// One candidate: nothing on success, else the attempt's error.
std::optional<std::string> try_candidate(const std::string& key, const std::string& base_url,
                                         const std::string& model, const ProbeLimits& limits) {
    HttpRequest request;
    request.method = "POST";
    request.url = chat_url_for(base_url);
    request.headers = {{"Content-Type", "application/json"}};
    request.bearer_token = key;
    request.body = ping_body(model);
    request.connect_timeout = limits.connect;
    request.total_timeout = limits.total;
    Result<HttpResponse, HttpFailure> sent = http_send(request);
    if (!sent) {
        // A head that arrived before the failure means the body broke off.
        const HttpFailure& failure = sent.error();
        if (failure.status >= 200 && failure.status < 300) return "json:" + failure.text;
        // Status 0 means that no response head arrived, so only then is the failure reported as
        // "send:".
        if (failure.status != 0) return "http:" + http_status_text(failure.status) + ":";
        return "send:" + failure.text;
    }
    const HttpResponse& response = sent.value();
    if (response.is_success()) {
        Result<Json> parsed = parse_json(response.body);
        if (!parsed) return "json:" + reader_error(parsed.error().text);
        const Json* choices = find_member(parsed.value(), "choices");
        // A 2xx status alone is not enough: the reply must also hold a non-empty "choices" array.
        if (choices && choices->is_array() && !choices->empty()) return std::nullopt;
        return std::string(texts::missing_choices);
    }
    // The key is replaced before the excerpt is cut. Cutting first could leave part of a key at
    // the 120-character limit, which would no longer match and would be shown.
    const std::string body = without_key(utf8_lossy(response.body), key);
    return "http:" + http_status_text(response.status) + ":" + std::string(take_chars(body, k_excerpt_chars));
}

} // namespace

ProbeBaseUrls builtin_probe_base_urls() {
    return {
        .qwen = provider_defaults("qwen").base_url,
        .deepseek = provider_defaults("deepseek").base_url,
        .openai = provider_defaults("openai").base_url,
        .ark = provider_defaults("ark").base_url,
    };
}

Result<std::string> probe_provider(const std::string& key, const ProbeBaseUrls& base_urls,
                                   const ProbeLimits& limits) {
    // The order decides the result when several services would accept the same key, as the first
    // success ends the walk.
    const std::pair<const char*, const std::string*> candidates[] = {
        {"qwen", &base_urls.qwen},
        {"deepseek", &base_urls.deepseek},
        {"openai", &base_urls.openai},
        {"ark", &base_urls.ark},
    };
    std::string last_error;
    for (const auto& [kind, base_url] : candidates) {
        std::optional<std::string> error = try_candidate(key, *base_url, provider_defaults(kind).model, limits);
        if (!error) return std::string(kind);
        // Each failure overwrites the one before. If all four fail and the last reply has no
        // choices, the error is "ark:missing choices".
        last_error = std::string(kind) + ":" + *error;
    }
    return make_error(last_error);
}

Result<std::string> probe_provider_thread(const std::string& key, const ProbeBaseUrls& base_urls,
                                          const ProbeLimits& limits) {
    // Written by the probe thread and read only after join, so it needs no lock. Empty means that
    // the probe threw.
    std::optional<Result<std::string>> outcome;
    try {
        std::thread probe([&] {
            try {
                outcome.emplace(probe_provider(key, base_urls, limits));
            } catch (...) {
                // An exception leaving a thread function would end the whole process, so it is
                // caught here and reported through the empty outcome.
                outcome.reset();
            }
        });
        // The lambda holds references to this function's locals and arguments, so the thread must
        // finish before they go out of scope.
        probe.join();
    } catch (const std::system_error& error) {
        return make_error(std::string("runtime:") + error.what());
    }
    if (!outcome) return make_error(std::string(texts::probe_thread_panicked));
    return std::move(*outcome);
}

} // namespace kelo
