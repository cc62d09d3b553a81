/*
 * Gets one step's answer from the model or from the mock script. next_model_reply and
 * next_model_reply_text ask mock_model_reply first and go to the network only when it returns
 * nothing. stream_chat_text writes the request body once and sends it through attempt_once until
 * an attempt is final or the attempts run out. Each attempt feeds its body to a fresh
 * ChatStreamReader, and judge_status turns the status and what the reader saw into Reply, Fail or
 * Retry. The mock cursor is the only state kept between calls, and a mutex guards it.
 */
#include "agent/stream.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "agent/stream_texts.h"
#include "config/providers.h"
#include "common/text.h"
#include "platform/http_client.h"

namespace kelo {

namespace {

namespace texts = stream_texts;

// Used when the provider entry names no model.
constexpr std::string_view k_default_model = "deepseek-chat";

constexpr char k_mock_variable[] = "KELO_AGENT_MOCK_SCRIPT";
// Counts the first try too, so at most three pauses lie between attempts.
constexpr unsigned k_attempts = 4;
// Enough bytes for 80 characters even when every one is four bytes long.
constexpr size_t k_body_start_bytes = 80 * 4;
constexpr size_t k_excerpt_chars = 80;


// Sleeps, waking early when the token is raised; false when it was.
bool pause_unless_cancelled(std::chrono::milliseconds length, const CancelToken* cancel) {
    // The steady clock keeps the pause its length when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + length;
    while (true) {
        // Tested before the deadline, so a raised token wins even when the pause is over or has
        // zero length.
        if (is_cancelled(cancel)) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        // A raised token is noticed after about 10 ms. The type is spelled out because std::min
        // needs both arguments to have the same one, and it cuts the last slice to the time left.
        const std::chrono::steady_clock::duration slice = std::chrono::milliseconds(10);
        std::this_thread::sleep_for(std::min(until - now, slice));
    }
}

std::string status_error(long status, std::string_view excerpt) {
    std::string error(texts::status_prefix);
    error += http_status_text(status);
    error += texts::status_infix;
    error += excerpt;
    return error;
}

// Decoding comes before cutting, so the limit counts characters and none is split. The result is
// copied while the decoded temporary is still alive.
std::string excerpt_of(std::string_view body) { return std::string(take_chars(utf8_lossy(body), k_excerpt_chars)); }

// What one attempt came to.
struct Attempt {
    // Reply and Fail end the call at once; only Retry lets the loop in stream_chat_text go on.
    // `reply` is filled for Reply alone, `error` for the other two.
    enum class Kind { Reply, Fail, Retry } kind;
    StepReply reply;
    std::string error;
};

Attempt reply_attempt(StepReply reply) { return {Attempt::Kind::Reply, std::move(reply), {}}; }
Attempt fail_attempt(std::string error) { return {Attempt::Kind::Fail, {}, std::move(error)}; }
Attempt retry_attempt(std::string error) { return {Attempt::Kind::Retry, {}, std::move(error)}; }

// The attempt's outcome once its status is known. `broken_off` holds the
// error text when the body did not end normally; a body that went to the
// reader is a 2xx one, every other body is in `body`.
Attempt judge_status(long status, const ChatStreamReader& reader, std::optional<std::string> broken_off,
                     std::string_view body = {}) {
    if (status >= 200 && status < 300) {
        // Once the stream has answered there is no other attempt: one that
        // breaks off or falls silent is answered with what arrived.
        if (reader.answered()) return reply_attempt(reader.reply());
        // The transport's error text is preferred when there is one. Otherwise the excerpt comes
        // from the reader, because a 2xx body went there and `body` has none of it.
        std::string error = broken_off ? std::move(*broken_off) : status_error(status, reader.body_start(k_excerpt_chars));
        // A stream that ended before it said anything is a dropped
        // connection or an overloaded server: worth another attempt.
        if (reader.looks_like_event_stream()) return retry_attempt(std::move(error));
        // A 2xx body that is no event stream is an error object or a server
        // that ignored `stream`: asking again gets the same.
        return fail_attempt(std::move(error));
    }
    // An error body that broke off counts as empty.
    std::string error = status_error(status, broken_off ? std::string() : excerpt_of(body));
    // 429 and 5xx can pass with time. Another status, such as 401, would meet the same refusal
    // again and ends the call on the first attempt.
    if (status == 429 || (status >= 500 && status <= 599)) return retry_attempt(std::move(error));
    return fail_attempt(std::move(error));
}

// Runs one exchange. The reader is new each time, so pieces of a failed attempt never mix with the
// next one's, while the request object is reused with its body intact. The callback set here
// refers to locals of this function and must not be called after it returns.
Attempt attempt_once(HttpRequest& request, const ChatClient& client, AppHandle* app, const CancelToken* cancel) {
    ChatStreamReader reader(client.max_line_bytes);
    // The result of the emit is dropped on purpose: a page that can't be told doesn't stop the
    // reply.
    const auto on_text = [app](const std::string& piece) {
        if (app) (void)app->emit("ask-chunk", Json(piece));
    };
    request.connect_timeout = client.connect_timeout;
    request.head_timeout = client.head_timeout;
    request.idle_timeout = client.idle_timeout;
    request.max_body_bytes = client.max_error_body_bytes;
    request.cancel = cancel;
    // The chunk is fed before the token is checked, so text that has already arrived is still
    // taken in. False asks for the transfer to stop, either for an overlong line or for a cancel.
    request.on_body = [&](std::string_view chunk) { return reader.feed(chunk, on_text) && !is_cancelled(cancel); };

    Result<HttpResponse, HttpFailure> response = http_send(request);
    // Checked before the response, because stopping the transfer from the callback may itself look
    // like a failed exchange, which would then be retried. An overlong line fails the call even
    // when some text came before it.
    if (reader.overflowed())
        return fail_attempt(fill_slots(texts::line_too_long, {std::to_string(client.max_line_bytes)}));
    if (!response.ok()) {
        const HttpFailure& failure = response.error();
        // The token is checked as well as the kind, so a cancel is reported as such whatever kind
        // the failure was given.
        if (failure.kind == HttpFailureKind::Cancelled || is_cancelled(cancel))
            return fail_attempt(k_chat_cancelled_error);
        // A head that came before the failure decides, as if the body had ended.
        std::string error = std::string(texts::network_prefix) + failure.text;
        // A status of 0 means no head arrived, which is worth another attempt. With a head, the
        // status decides: a 200 that fell silent after two pieces yields those two pieces, a 200
        // that sent nothing is retried, and a 401 fails at once with an empty excerpt.
        if (failure.status != 0) return judge_status(failure.status, reader, std::move(error));
        return retry_attempt(std::move(error));
    }
    return judge_status(response->status, reader, std::nullopt, response->body);
}

// The process-wide mock state.
struct MockState {
    std::mutex mutex;
    // Empty until the first use, so it differs from every script value, even an empty one, and the
    // first call starts at turn 0.
    std::optional<std::string> seen;
    uint64_t cursor = 0;
};

MockState& mock_state() {
    // Created on first use; the language makes that initialisation safe when several threads
    // arrive together.
    static MockState state;
    return state;
}

// The parser's own message, which the mock's error carries verbatim. The
// script comes from outside: the depth limit holds for it too.
Result<Json> parse_script(const std::string& text) {
    Result<Json> parsed = parse_json(text);
    if (!parsed) return make_error(std::string(json_error_detail(parsed.error())));
    return parsed;
}

} // namespace

// Only a missing name drops the call. An empty id or empty arguments are passed on as they are.
std::optional<Json> next_tool_call_entry(const PartialToolCall& call) {
    if (call.name.empty()) return std::nullopt;
    return Json{{"id", call.id},
                {"type", "function"},
                {"function", {{"name", call.name}, {"arguments", call.arguments}}}};
}

std::vector<Json> assistant_tool_calls(const PartialToolCalls& calls) {
    std::vector<Json> out;
    // The map iterates by ascending key, so the calls come out in index order even when the pieces
    // of call 1 arrived before those of call 0.
    for (const auto& [index, call] : calls)
        if (std::optional<Json> entry = next_tool_call_entry(call)) out.push_back(std::move(*entry));
    return out;
}

bool ChatStreamReader::feed(std::string_view chunk, const std::function<void(const std::string&)>& on_text) {
    if (m_lines.stopped()) return false;
    // Keeps the first 320 bytes across chunks: with 300 held, a chunk of 100 adds only 20. This
    // happens outside the line handling, so a body without a line feed can still be judged and
    // quoted.
    if (m_body_start.size() < k_body_start_bytes)
        m_body_start.append(chunk.substr(0, k_body_start_bytes - m_body_start.size()));
    return m_lines.feed(chunk, [&](SplitLine& line) { handle_line(line.text, on_text); });
}

bool ChatStreamReader::looks_like_event_stream() const {
    const std::string start = utf8_lossy(m_body_start);
    const std::string_view text = trim_start(start);
    if (text.empty() || text.starts_with(':')) return true;
    // The second test accepts a body cut inside its first field name: "da" is a beginning of
    // "data:". An error object starting with "{" matches neither test.
    for (std::string_view field : {"data:", "event:", "id:", "retry:"})
        if (text.starts_with(field) || field.starts_with(text)) return true;
    return false;
}

std::string ChatStreamReader::body_start(size_t count) const {
    return std::string(take_chars(utf8_lossy(m_body_start), count));
}

StepReply ChatStreamReader::reply() const { return {m_text, assistant_tool_calls(m_calls)}; }

void ChatStreamReader::handle_line(std::string_view bytes, const std::function<void(const std::string&)>& on_text) {
    // Decoded only when it must be: a long line is not copied for it.
    std::string decoded;
    // A view of either the caller's bytes or `decoded`, which is declared out here so that it
    // outlives the view.
    std::string_view line = bytes;
    if (!is_valid_utf8(bytes)) {
        decoded = utf8_lossy(bytes);
        line = decoded;
    }
    line = trim(line);
    // Other event-stream fields, comments and blank lines carry no reply text and are skipped. The
    // 5 is the length of "data:".
    if (line.size() < 5 || !line.starts_with("data:")) return;
    const std::string_view payload = trim(line.substr(5));
    // The end mark alone counts as an answer, so a stream that holds nothing else gives an empty
    // reply and no retry.
    if (payload == "[DONE]") m_answered = true;
    if (payload.empty() || payload == "[DONE]") return;
    Result<Json> parsed = parse_json(payload);
    // A payload that does not parse is passed over, and the lines after it are still read.
    if (!parsed.ok()) return;

    // Only the first choice is read. A chunk whose list is empty carries no delta and adds
    // nothing.
    const Json* choices = find_member(*parsed, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return;
    const Json* delta = find_member(choices->front(), "delta");
    if (!delta) return;

    if (const Json* content = find_member(*delta, "content"); content && content->is_string()) {
        const std::string& piece = content->get_ref<const std::string&>();
        if (!piece.empty()) {
            m_answered = true;
            m_text += piece;
            if (on_text) on_text(piece);
        }
    }
    const Json* calls = find_member(*delta, "tool_calls");
    if (!calls || !calls->is_array()) return;
    for (const Json& entry : *calls) {
        // Set for any entry, even one without a name yet: from here on a broken stream is no
        // longer retried.
        m_answered = true;
        // Pieces belong together by index, and a missing index counts as 0. For index 0, a piece
        // with name "f" and arguments `{"x"` followed by one with arguments `:1}` gives a single
        // call of "f" with `{"x":1}`.
        PartialToolCall& call = m_calls[uint_or(entry, "index", 0)];
        // Id and name are replaced only by non-empty text, so later pieces that leave them blank
        // don't wipe them. The arguments below are appended instead.
        if (std::string id = text_or(entry, "id"); !id.empty()) call.id = std::move(id);
        const Json* function = find_member(entry, "function");
        if (!function) continue;
        if (std::string name = text_or(*function, "name"); !name.empty()) call.name = std::move(name);
        if (const Json* arguments = find_member(*function, "arguments"); arguments && arguments->is_string())
            call.arguments += arguments->get_ref<const std::string&>();
    }
}

Result<StepReply> next_model_reply(const Json& provider, const ChatClient& client, const Json& messages,
                                   const Json& tools, AppHandle* app, const CancelToken* cancel) {
    // Asked first, so a scripted run needs neither a key nor a network.
    if (std::optional<Result<StepReply>> mocked = mock_model_reply()) return std::move(*mocked);
    return stream_chat(provider, client, messages, tools, app, cancel);
}

namespace {

// `messages_text` goes into the body unescaped and must already be valid JSON. It is taken by
// value so that it can be freed as soon as it has been copied.
Result<StepReply> stream_chat_text(const Json& provider, const ChatClient& client, std::string messages_text,
                                   const Json& tools, AppHandle* app, const CancelToken* cancel) {
    const Json* key = find_member(provider, "api_key");
    if (!key || !key->is_string()) return make_error(std::string(texts::no_key_error));

    // Written member by member, in key order, so the messages (a long
    // prompt among them) are not copied into a tree of their own first.
    const std::string model = to_compact(Json(text_or(provider, "model", k_default_model)));
    const std::string tools_text = to_compact(tools);
    constexpr std::string_view head = "{\"messages\":";
    constexpr std::string_view after_messages = ",\"model\":";
    constexpr std::string_view after_model = ",\"stream\":true,\"tools\":";
    std::string body;
    // The sum is the exact body length, the 1 being the closing brace, so a long body is not
    // reallocated while it grows.
    body.reserve(head.size() + messages_text.size() + after_messages.size() + model.size() + after_model.size() +
                 tools_text.size() + 1);
    body += head;
    body += messages_text;
    // Assigning a new string gives the memory back, where clear() may keep it. Otherwise the long
    // text would be held twice for the whole exchange.
    messages_text = std::string();
    body += after_messages;
    body += model;
    body += after_model;
    body += tools_text;
    body += '}';

    HttpRequest request;
    request.method = "POST";
    const Json* chat_url = find_member(provider, "chat_url");
    request.url = chat_url && chat_url->is_string() ? chat_url->get<std::string>()
                                                    : chat_url_for(provider_defaults("deepseek").base_url);
    // Set by hand: an empty key still sends "Bearer ".
    request.headers = {{"Authorization", "Bearer " + key->get<std::string>()},
                       {"Content-Type", "application/json"}};
    request.body = std::move(body);

    std::string last_error;
    for (unsigned attempt = 0; attempt < k_attempts; ++attempt) {
        if (is_cancelled(cancel)) return make_error(k_chat_cancelled_error);
        Attempt outcome = attempt_once(request, client, app, cancel);
        // The callback refers to the reader and other locals of attempt_once, which are gone by
        // now.
        request.on_body = {};
        if (outcome.kind == Attempt::Kind::Reply) return std::move(outcome.reply);
        if (outcome.kind == Attempt::Kind::Fail) return make_error(std::move(outcome.error));
        last_error = std::move(outcome.error);
        // No pause follows the last attempt. With the default base of 500 ms the pauses are 500,
        // 1000 and 2000 ms, so a call that fails four times spends 3.5 s waiting between attempts.
        if (attempt + 1 < k_attempts && !pause_unless_cancelled(client.retry_base * (1 << attempt), cancel))
            return make_error(k_chat_cancelled_error);
    }
    return make_error(last_error + std::string(texts::retry_suffix));
}

} // namespace

Result<StepReply> stream_chat(const Json& provider, const ChatClient& client, const Json& messages,
                              const Json& tools, AppHandle* app, const CancelToken* cancel) {
    return stream_chat_text(provider, client, to_compact(messages), tools, app, cancel);
}

Result<StepReply> next_model_reply_text(const Json& provider, const ChatClient& client, std::string messages_text,
                                        const Json& tools, AppHandle* app, const CancelToken* cancel) {
    if (std::optional<Result<StepReply>> mocked = mock_model_reply()) return std::move(*mocked);
    return stream_chat_text(provider, client, std::move(messages_text), tools, app, cancel);
}

std::optional<Result<StepReply>> mock_model_reply() {
    const char* raw = std::getenv(k_mock_variable);
    if (!raw) return std::nullopt;
    const std::string value(raw);
    if (!is_valid_utf8(value)) return std::nullopt;

    // Parsed before the lock is taken, so the mutex is held only for the cursor work.
    Result<Json> script = parse_script(value);
    uint64_t position = 0;
    {
        MockState& state = mock_state();
        std::lock_guard lock(state.mutex);
        // A changed script starts again at its first turn. The comparison is by value, so setting
        // the same text again does not rewind it.
        if (state.seen != value) {
            state.seen = value;
            state.cursor = 0;
        }
        // Position and increment share one lock, so two threads never take the same step. An
        // invalid script leaves the cursor alone.
        if (script.ok() && script->is_array()) {
            position = state.cursor;
            // Stays at the maximum instead of wrapping round to the first turn.
            if (state.cursor != UINT64_MAX) ++state.cursor;
        }
    }
    if (!script.ok())
        return Result<StepReply>(make_error(std::string(texts::mock_invalid_prefix) + script.error().text));
    if (!script->is_array()) return Result<StepReply>(make_error(std::string(texts::mock_not_array)));

    if (script->empty()) return Result<StepReply>(StepReply{std::string(texts::mock_empty_reply), {}});
    // Past the end the last turn repeats: a script of two turns answers calls 0, 1, 2 and 3 with
    // turns 0, 1, 1 and 1.
    const Json& turn = position < script->size() ? (*script)[position] : script->back();
    StepReply reply{text_or(turn, "content"), {}};
    if (const Json* calls = find_member(turn, "tool_calls"); calls && calls->is_array())
        reply.tool_calls = mock_tool_calls(*calls);
    return Result<StepReply>(std::move(reply));
}

std::vector<Json> mock_tool_calls(const Json& entries) {
    std::vector<Json> out;
    if (!entries.is_array()) return out;
    for (size_t position = 0; position < entries.size(); ++position)
        out.push_back(mock_tool_call(entries[position], position));
    return out;
}

Json mock_tool_call(const Json& entry, size_t position) {
    // An entry whose function has a text name is already in ToolCall form and is returned
    // unchanged. Any other entry is read as the flat form.
    if (const Json* function = find_member(entry, "function")) {
        if (const Json* name = find_member(*function, "name"); name && name->is_string()) return entry;
    }
    std::string arguments = "{}";
    // Text is taken word for word, so a script can also supply malformed arguments. Any other
    // value is written as compact JSON, and a missing one becomes "{}".
    if (const Json* given = find_member(entry, "arguments"))
        arguments = given->is_string() ? given->get<std::string>() : to_compact(*given);
    const Json* id = find_member(entry, "id");
    // The made-up id uses the place in the list, so the third entry gets "mock_call_2". It is
    // distinct among made-up ids of one turn but comes back in later turns.
    return Json{{"id", id && id->is_string() ? id->get<std::string>() : "mock_call_" + std::to_string(position)},
                {"type", "function"},
                {"function", {{"name", text_or(entry, "name")}, {"arguments", arguments}}}};
}

} // namespace kelo
