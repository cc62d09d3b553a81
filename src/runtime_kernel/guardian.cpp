/*
 * Asks chat providers, one after another, for a JSON verdict on a command and turns whatever
 * happens into one result object. guardian_review builds the chain, from the mock order variable
 * or from the configured providers, and hands its entries to attempt until one returns a verdict.
 * attempt answers from the mock verdict if that is set; otherwise it builds the request body,
 * posts it and has the reply parsed. A failure comes back as an error text, which guardian_review
 * shortens, records and joins into the final reason. Content that parses as JSON counts as a
 * verdict here: its fields are passed on unread.
 */
#include "runtime_kernel/guardian.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "config/provider_texts.h"
#include "config/providers.h"
#include "common/text.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "runtime_kernel/env_millis.h"
#include "runtime_kernel/guardian_texts.h"
#include "runtime_kernel/sandbox.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view k_default_model = "deepseek-chat";
constexpr std::string_view k_unknown = "unknown";
constexpr std::string_view k_mock_key = "mock";
constexpr size_t k_excerpt_chars = 120;
constexpr size_t k_reason_chars = 180;
// These limits go with one request, not with the chain: with the defaults, three providers that
// all time out can hold guardian_review for about 36 seconds.
constexpr uint64_t k_connect_limit_ms = 8000;
constexpr uint64_t k_request_limit_ms = 12000;
constexpr std::string_view k_markers[] = {"package.json", "Cargo.toml", "src-tauri/Cargo.toml", ".git"};

// The steady clock never runs backwards, so the difference is not negative and the cast to
// unsigned keeps its value. Fractions are cut off: 1.9 ms gives 1.
uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A variable counts as set when it holds UTF-8 text.
std::optional<std::string> text_variable(const char* name) {
    // Other bytes leave the variable as if unset, so a broken KELO_GUARDIAN_MOCK_JSON leads
    // attempt on to the real request.
    std::optional<std::string> value = env_value(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Pieces between commas, trimmed, the empty ones dropped.
std::vector<std::string> comma_list(std::string_view text) {
    std::vector<std::string> names;
    // " a, ,b," gives "a" and "b". Order and repeated names are kept.
    for (const std::string& piece : split(text, ',')) {
        const std::string_view name = trim(piece);
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

// The parser's own message, without our module's "json: ".
std::string parser_message(const Error& error) {
    std::string_view text = error.text;
    if (text.starts_with("json: ")) text.remove_prefix(6);
    return std::string(text);
}

bool is_usable(const Json& provider) {
    return is_true(provider, "enabled") && is_true(provider, "key_configured") &&
           trim(text_or(provider, "api_key")).size() > 3;
}

std::vector<Json> mock_chain(std::string_view order) {
    std::vector<Json> chain;
    for (const std::string& name : comma_list(order)) {
        chain.push_back({{"api_key", k_mock_key},
                         {"chat_url", "mock://" + name + "/chat/completions"},
                         {"enabled", true},
                         {"id", name},
                         {"key_configured", true},
                         {"label", name},
                         {"model", "mock-model"}});
    }
    return chain;
}

// Used for the request body as well as the records, so both name the same model.
std::string model_of(const Json& provider) { return text_or(provider, "model", k_default_model); }

std::string default_chat_url() { return chat_url_for(provider_defaults("deepseek").base_url); }

// Every white-space run one blank, at most 180 characters and "...".
std::string normalised_reason(std::string_view error) {
    // Collapsing comes first, so the limit counts the characters that are left and line breaks
    // from a quoted reply do not reach the reason.
    return clip_chars(collapse_white_space(error), k_reason_chars, "...");
}

Result<Json> mock_attempt(const Json& provider, const std::string& verdict_text) {
    const std::string id = text_or(provider, "id");
    // The failure list is looked at before the pause and the verdict, so a provider named in it
    // fails at once, however good the verdict text is.
    if (const std::optional<std::string> failing = text_variable("KELO_GUARDIAN_MOCK_FAIL_PROVIDER_IDS")) {
        for (const std::string& name : comma_list(*failing))
            if (name == id) return make_error(std::string(guardian_texts::mock_failure) + id);
    }
    if (const std::optional<std::string> sleep = text_variable("KELO_GUARDIAN_MOCK_SLEEP_MS")) {
        // Text that parse_millis does not accept means no pause rather than an error.
        if (const std::optional<uint64_t> pause = parse_millis(*sleep))
            std::this_thread::sleep_for(std::chrono::milliseconds(*pause));
    }
    // The same text serves the whole chain, so a malformed one fails every provider that is tried.
    Result<Json> verdict = parse_json(verdict_text);
    if (!verdict) return make_error(std::string(guardian_texts::mock_json_invalid) + parser_message(verdict.error()));
    return verdict;
}

Result<Json> attempt(const Json& provider, std::string_view canonical_command, std::string_view context) {
    // Comes before the key and address are looked at, so a mocked run needs neither and sends
    // nothing.
    if (const std::optional<std::string> verdict = text_variable("KELO_GUARDIAN_MOCK_JSON"))
        return mock_attempt(provider, *verdict);
    const Json* key = find_member(provider, "api_key");
    if (!key || !key->is_string()) return make_error(std::string(guardian_texts::no_key));
    const Json* url = find_member(provider, "chat_url");
    const std::string chat_url = url && url->is_string() ? url->get<std::string>() : default_chat_url();
    // The workspace is looked at anew for every real attempt, so a marker created between two
    // tries shows up in the later request.
    const Json body =
        guardian_request_body(provider, canonical_command, context, workspace_summary(workspace_root()));
    return guardian_request(chat_url, key->get<std::string>(), body,
                            env_millis("KELO_GUARDIAN_CONNECT_TIMEOUT_MS", k_connect_limit_ms),
                            env_millis("KELO_GUARDIAN_REQUEST_TIMEOUT_MS", k_request_limit_ms));
}

} // namespace

// Works by offering providers to add in order of preference and letting it drop repeats. With
// usable providers ark, x (active), deepseek and y, the chain is x, deepseek, ark, y.
std::vector<Json> guardian_chain(const std::vector<Json>& providers) {
    // Filtering comes first, so an active provider that is disabled or has no key cannot take the
    // lead.
    std::vector<Json> usable;
    for (const Json& provider : providers)
        if (is_usable(provider)) usable.push_back(provider);
    std::vector<Json> chain;
    std::vector<std::string> ids;
    // ids holds the ids already in chain. Because repeats are refused here, the passes below may
    // offer the same provider again.
    const auto add = [&](const Json& provider) {
        const std::string id = text_or(provider, "id");
        if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) return;
        ids.push_back(id);
        chain.push_back(provider);
    };
    // Stops at the first match even when add refuses it; later matches get their turn in the last
    // pass.
    const auto first_where = [&](const auto& wanted) {
        for (const Json& provider : usable) {
            if (!wanted(provider)) continue;
            add(provider);
            return;
        }
    };
    first_where([](const Json& provider) { return is_true(provider, "active"); });
    for (std::string_view id : {"deepseek", "qwen", "ark"})
        first_where([&](const Json& provider) { return text_or(provider, "id") == id; });
    for (const Json& provider : usable) add(provider);
    return chain;
}

std::string workspace_summary(const std::string& root) {
    std::vector<std::string> found;
    for (std::string_view marker : k_markers) {
        // With an error code, exists does not throw on a path it cannot examine; such a marker
        // counts as absent.
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::path(root) / marker, error)) found.emplace_back(marker);
    }
    // The root may hold bytes that are not UTF-8, and this text goes into a JSON body, so it is
    // converted first. Without markers the text ends in "markers=".
    return fill_slots(guardian_texts::workspace_summary, {utf8_lossy(root), join(found, ",")});
}

Json guardian_request_body(const Json& provider, std::string_view canonical_command, std::string_view context,
                           std::string_view summary) {
    Json messages = Json::array();
    messages.push_back({{"content", std::string(guardian_texts::system_prompt)}, {"role", "system"}});
    // The values must keep the order of the template's slots: command, context, summary.
    messages.push_back(
        {{"content", fill_slots(guardian_texts::user_template, {canonical_command, context, summary})}, {"role", "user"}});
    // Streaming is off because parse_guardian_reply expects the whole reply as one JSON document.
    return {{"messages", std::move(messages)}, {"model", model_of(provider)}, {"stream", false}, {"temperature", 0}};
}

Result<Json> parse_guardian_reply(std::string_view body) {
    Result<Json> reply = parse_json(body);
    if (!reply) return make_error(std::string(guardian_texts::response_json_invalid) + parser_message(reply.error()));
    const Json* choices = find_member(*reply, "choices");
    // A missing or misshapen step gives nullptr, so the single check below covers no choices, an
    // empty list, no message and content that is not a string. Emptiness is tested before front(),
    // which needs an element.
    const Json* message = choices && choices->is_array() && !choices->empty() ? find_member(choices->front(), "message")
                                                                                : nullptr;
    const Json* content = message ? find_member(*message, "content") : nullptr;
    if (!content || !content->is_string()) return make_error(std::string(guardian_texts::missing_content));

    // The longer fence goes first: removing the bare one from "```json" would leave "json" in
    // front of the object and the parse would fail. Fences are removed at the ends only, so prose
    // before one stays and makes the content invalid. The view points into reply, which outlives
    // it.
    std::string_view cleaned = trim(content->get_ref<const std::string&>());
    while (cleaned.starts_with("```json")) cleaned.remove_prefix(7);
    while (cleaned.starts_with("```")) cleaned.remove_prefix(3);
    while (cleaned.ends_with("```")) cleaned.remove_suffix(3);
    // Drops the line breaks that stood between the fences and the JSON.
    cleaned = trim(cleaned);
    Result<Json> verdict = parse_json(cleaned);
    if (!verdict) {
        return make_error(fill_slots(guardian_texts::content_json_invalid,
                                     {parser_message(verdict.error()), take_chars(cleaned, k_excerpt_chars)}));
    }
    return verdict;
}

Result<Json> guardian_request(const std::string& chat_url, const std::string& api_key, const Json& body,
                              uint64_t connect_limit_ms, uint64_t request_limit_ms) {
    const HttpRequest request{
        .method = "POST",
        .url = chat_url,
        .bearer_token = api_key,
        .body = to_compact(body),
        .connect_timeout = std::chrono::milliseconds(connect_limit_ms),
        .total_timeout = std::chrono::milliseconds(request_limit_ms),
    };
    Result<HttpResponse, HttpFailure> sent = http_send(request);
    // 0 stands for no response head. A failure that carries a status is judged by it, so a 503
    // whose body broke off is still reported as a status error.
    long status = 0;
    std::string reply;
    if (sent) {
        status = sent->status;
        reply = std::move(sent->body);
    } else if (sent.error().status != 0) {
        // The head came, the body broke off: an empty body.
        status = sent.error().status;
    } else {
        return make_error(std::string(guardian_texts::request_failed) + sent.error().text);
    }
    // Whatever is outside 200 to 299 is an error, a 3xx that http_send returns included.
    if (status >= 200 && status < 300) return parse_guardian_reply(reply);
    // The body of an error page may be any bytes, so it is made valid UTF-8 before it is cut by
    // characters.
    return make_error(fill_slots(guardian_texts::status_error,
                                 {http_status_text(status), take_chars(utf8_lossy(reply), k_excerpt_chars)}));
}

std::string attempt_summary(const Json& attempt) {
    // Falls back from the reason to the status and then to "error"; a record with id "qwen" and
    // reason "timeout" gives "qwen:timeout".
    const Json* reason = find_member(attempt, "reason");
    const std::string detail = reason && reason->is_string() ? reason->get<std::string>() : text_or(attempt, "status", "error");
    return text_or(attempt, "provider_id", k_unknown) + ":" + detail;
}

Json guardian_review(std::string_view canonical_command, std::string_view context) {
    const Clock::time_point started = Clock::now();
    const std::optional<std::string> order = text_variable("KELO_GUARDIAN_MOCK_PROVIDER_ORDER");
    // With a mock order set, the configured providers are not loaded at all. An order of commas
    // alone gives an empty chain and ends in the return below.
    const std::vector<Json> chain = order ? mock_chain(*order) : guardian_chain(load_providers(WithKeys::Yes));
    if (chain.empty()) return {{"attempts", Json::array()}, {"reason", std::string(provider_texts::no_usable_provider)}};

    Json attempts = Json::array();
    std::vector<std::string> entries;
    for (size_t index = 0; index < chain.size(); ++index) {
        const Json& provider = chain[index];
        const Clock::time_point attempt_started = Clock::now();
        const std::string id = text_or(provider, "id", k_unknown);
        Result<Json> verdict = attempt(provider, canonical_command, context);
        // Built after the attempt has returned, so elapsed_ms covers that attempt. Numbering
        // starts at 1.
        Json record = {{"attempt", index + 1},
                       {"elapsed_ms", elapsed_ms(attempt_started)},
                       {"model", model_of(provider)},
                       {"provider", text_or(provider, "label", id)},
                       {"provider_id", id}};
        if (verdict) {
            record["status"] = "ok";
            attempts.push_back(std::move(record));
            // The first verdict ends the loop. attempts also holds the failures before it, and
            // this elapsed_ms runs from the start of the review.
            return {{"attempts", std::move(attempts)},
                    {"elapsed_ms", elapsed_ms(started)},
                    {"model", model_of(provider)},
                    {"provider", text_or(provider, "label", k_unknown)},
                    {"provider_id", id},
                    {"review", std::move(*verdict)}};
        }
        // The reason must be in the record before attempt_summary reads it, and the summary must
        // be taken before the record is moved away.
        record["reason"] = normalised_reason(verdict.error().text);
        record["status"] = "error";
        entries.push_back(attempt_summary(record));
        attempts.push_back(std::move(record));
    }
    // There is no "review" member here, which tells a failed chain from a verdict. Two failures
    // read "a:x; b:y" after the fixed text.
    return {{"attempts", std::move(attempts)},
            {"elapsed_ms", elapsed_ms(started)},
            {"reason", std::string(guardian_texts::chain_failed) + join(entries, "; ")}};
}

} // namespace kelo
