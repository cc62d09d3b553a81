/*
 * Turns one parsed JSON-RPC request into one line of compact JSON. The id and method are read
 * first, then the name selects a handler, whose value or error is wrapped with the same id.
 * session.list leaves this path early and writes its response as text, without a result tree.
 */
#include <string>

#include "runtime/app_server.h"
#include "runtime/app_server_methods.h"
#include "runtime/app_server_texts.h"
#include "tools/tool_catalogue.h"

namespace kelo {

namespace {

namespace texts = headless_texts;

Json initialize_result() {
    Json capabilities = Json::array();
    for (std::string_view name : texts::capabilities) capabilities.push_back(std::string(name));
    return Json{
        {"capabilities", std::move(capabilities)},
        {"schema", std::string(texts::initialize_schema)},
        {"server", std::string(texts::server_name)},
        {"transport", std::string(texts::transport)},
        {"version", std::string(texts::server_version)},
    };
}

// Names match exactly, including case. session.list is missing because dispatch_request answers it
// before calling here; on this path it would come back as MethodNotFound.
headless::MethodResult run_method(std::string_view method, const Json& params, HeadlessConversation& conversation,
                                  WorkerOwner& workers) {
    if (method == "initialize") return initialize_result();
    if (method == "tools.list") return headless_tools_result();
    if (method == "thread.run") return headless::thread_run(params, conversation, workers);
    if (method == "session.resume") return headless::session_resume(params, conversation);
    if (method == "session.fork") return headless::session_fork(params, conversation);
    return headless::MethodError{headless::ErrorCode::MethodNotFound, std::string(texts::unknown_method) + std::string(method)};
}

// The success form of session.list, its result printed straight from the
// index file: with thousands of sessions a tree of the list costs more than
// everything else the request does.
std::string session_list_response(const Json& id, HeadlessConversation& conversation) {
    // The envelope is written by hand, so its punctuation must stay valid JSON. For id 7 it starts
    // {"id":7,"jsonrpc":"2.0","result": and the final brace closes it. The id goes through
    // to_compact so that a string id keeps its quotes and escapes.
    std::string text = "{\"id\":" + to_compact(id) + ",\"jsonrpc\":" + to_compact(Json(texts::jsonrpc_version)) +
                       ",\"result\":";
    const std::string active = conversation.session.id();
    // Must append exactly one complete JSON value, because nothing parses the text again before it
    // is sent.
    conversation.session.store().append_list(text, active);
    text.push_back('}');
    return text;
}

} // namespace

std::string dispatch_request(const Json& request, HeadlessConversation& conversation, WorkerOwner& workers) {
    const Json* id_member = find_member(request, "id");
    // A request without an id is still answered, with id null, which keeps one response per line.
    const Json id = id_member ? *id_member : Json(nullptr);

    const Json* method = find_member(request, "method");
    // This check must precede get_ref below, which throws when the value is not a string. A
    // missing or non-string method gives -32600, an unknown name -32601.
    if (!method || !method->is_string()) {
        return to_compact(
            jsonrpc_error_response(id, headless::code_number(headless::ErrorCode::InvalidRequest), texts::missing_method));
    }
    const std::string& name = method->get_ref<const std::string&>();
    if (name == "session.list") return session_list_response(id, conversation);
    const Json* params_member = find_member(request, "params");
    // Read in place: a prompt near the line limit is not copied for it.
    static const Json no_params = Json::object();
    // Absent params act as an empty object, which thread_run_limits reads as 12 steps and 120000
    // ms. Params that are present go on unchecked, whatever their type, so the methods must check
    // them.
    const Json& params = params_member ? *params_member : no_params;

    headless::MethodResult result = run_method(name, params, conversation, workers);
    if (!result) {
        return to_compact(jsonrpc_error_response(id, headless::code_number(result.error().code), result.error().message));
    }
    return to_compact(Json{
        {"id", id},
        {"jsonrpc", std::string(texts::jsonrpc_version)},
        {"result", std::move(result).value()},
    });
}

} // namespace kelo
