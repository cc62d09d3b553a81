// The headless request handler, line by line as the server reads standard
// input: every non-blank line gets exactly one compact JSON-RPC response
// line. No provider is configured, so no turn reaches the network; a small
// stored session lets session.resume and session.fork get past the lookup.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "platform/worker_owner.h"
#include "runtime/app_server.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

constexpr std::string_view k_stored_rollout =
    R"({"message":{"content":"system","role":"system"},"role":"system","schema":"kelo.rollout.message.v1","seq":1,"session_id":"s1","turn_boundary":false,"turn_id":"t1"})"
    "\n"
    R"({"message":{"content":"hi","role":"user"},"role":"user","schema":"kelo.rollout.message.v1","seq":2,"session_id":"s1","turn_boundary":true,"turn_id":"t1"})"
    "\n";

// Forks add sessions: each input starts from the same store.
void reset_store() {
    const std::string sessions = fuzz::data_folder() + "/sessions";
    std::filesystem::remove_all(sessions);
    fuzz::write_file(sessions + "/s1.jsonl", k_stored_rollout);
}

void check_response(std::string_view line, const std::string& response) {
    check(response.find('\n') == std::string::npos && response.find('\r') == std::string::npos,
          "a response is one line", response);
    Result<Json> parsed = parse_json(response);
    check(parsed.ok(), "a response is JSON", response);
    check(to_compact(*parsed) == response, "a response is compact JSON", response);
    check(parsed->is_object(), "a response is an object", response);
    check(text_or(*parsed, "jsonrpc") == "2.0", "a response names JSON-RPC 2.0", response);
    const Json* id = find_member(*parsed, "id");
    check(id != nullptr, "a response carries an id", response);
    const bool has_result = find_member(*parsed, "result") != nullptr;
    const Json* error = find_member(*parsed, "error");
    check(has_result != (error != nullptr), "a response has a result or an error", response);
    if (error) {
        check(error->is_object() && find_member(*error, "code") && find_member(*error, "code")->is_number_integer() &&
                  find_member(*error, "message") && find_member(*error, "message")->is_string(),
              "an error has an integer code and a message", response);
    }
    // The id comes back as sent; an unreadable line answers null.
    Result<Json> request = is_valid_utf8(line) ? parse_json(line) : Result<Json>(make_error(""));
    const Json* sent = request.ok() ? find_member(*request, "id") : nullptr;
    check(*id == (sent ? *sent : Json(nullptr)), "the response id is the request's", response);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_store();
    SessionStore sessions;
    HeadlessConversation conversation(sessions);
    WorkerOwner workers;
    for (std::string_view line : fuzz::input_lines(fuzz::as_text(data, size))) {
        if (is_blank(line)) continue;
        check_response(line, handle_request_line(line, conversation, workers));
    }
    // As at the server's end of input: no turn outlives the input it came from.
    workers.cancel_all();
    (void)workers.wait_idle(std::chrono::seconds(5));
    return 0;
}
