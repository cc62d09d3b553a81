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

headless::MethodResult run_method(std::string_view method, const Json& params, MessageList& conversation) {
    if (method == "initialize") return initialize_result();
    if (method == "tools.list") return headless_tools_result();
    if (method == "thread.run") return headless::thread_run(params, conversation);
    if (method == "session.list") return session_list();
    if (method == "session.resume") return headless::session_resume(params, conversation);
    if (method == "session.fork") return headless::session_fork(params, conversation);
    return headless::MethodError{headless::ErrorCode::MethodNotFound, std::string(texts::unknown_method) + std::string(method)};
}

} // namespace

Json dispatch_request(const Json& request, MessageList& conversation) {
    const Json* id_member = find_member(request, "id");
    const Json id = id_member ? *id_member : Json(nullptr);

    const Json* method = find_member(request, "method");
    if (!method || !method->is_string()) {
        return jsonrpc_error_response(id, headless::code_number(headless::ErrorCode::InvalidRequest), texts::missing_method);
    }
    const Json* params_member = find_member(request, "params");
    const Json params = params_member ? *params_member : Json::object();

    headless::MethodResult result = run_method(method->get_ref<const std::string&>(), params, conversation);
    if (!result) return jsonrpc_error_response(id, headless::code_number(result.error().code), result.error().message);
    return Json{
        {"id", id},
        {"jsonrpc", std::string(texts::jsonrpc_version)},
        {"result", std::move(result).value()},
    };
}

} // namespace kelo
