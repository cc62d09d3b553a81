// The MCP message reader, through a real child: the configured server
// prints the input as everything it says, closes its output and reads its
// input to the end. Listing its tools gives
// definitions a provider accepts (distinct names of at most 64 characters
// from [A-Za-z0-9_-], an object schema, UTF-8 texts); calling the first one
// answers one UTF-8 text.
#include <filesystem>
#include <set>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "tools/mcp.h"
#include "tools/mcp_config.h"
#include "tools/mcp_session.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

std::string output_path() { return fuzz::private_home() + "/server-output"; }

bool is_provider_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

void check_utf8(const Json& value, const std::string& printed) {
    fuzz::for_each_text(value, [&](const std::string& text) { check(is_valid_utf8(text), "texts are UTF-8", printed); });
}

// Once, before the first input.
void prepare() {
    const Json server = {{"name", "fz"},
                         {"command", "sh"},
                         {"args", Json::array({"-c", "cat \"$1\"; exec >&-; exec cat >/dev/null", "sh", output_path()})},
                         {"trust", "trusted"}};
    const Json config = {{"servers", Json::array({server})}};
    fuzz::write_file(mcp_config_path(), to_compact(config));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = (prepare(), true);
    (void)prepared;
    fuzz::write_file(output_path(), fuzz::as_text(data, size));
    fuzz::remove_file(mcp_pids_path());
    fuzz::remove_file(fuzz::data_folder() + "/mcp.log.jsonl");
    const McpClientOptions options{.reply_wait = std::chrono::milliseconds(500)};

    drop_mcp_session("fz");
    const Json definitions = mcp_tool_definitions(options);
    const std::string printed = to_compact(definitions);
    check(definitions.is_array(), "the definitions are an array", printed);
    check_utf8(definitions, printed);
    std::set<std::string> names;
    for (const Json& definition : definitions) {
        check(text_or(definition, "type") == "function", "a definition is a function", printed);
        const Json* function = find_member(definition, "function");
        check(function && function->is_object(), "a definition has a function", printed);
        const std::string name = text_or(*function, "name");
        check(is_provider_name(name) && name.starts_with("mcp__fz__"), "a tool name is one a provider takes", name);
        check(names.insert(name).second, "no tool name is offered twice", printed);
        check(find_member(*function, "description")->is_string(), "a definition has a description", printed);
        check(find_member(*function, "parameters")->is_object(), "a definition's parameters are an object", printed);
    }

    if (!names.empty()) {
        drop_mcp_session("fz");
        const std::string answer = call_mcp_tool(*names.begin(), Json::object(), {}, options);
        check(is_valid_utf8(answer), "a call answers UTF-8 text", answer);
    }
    drop_mcp_session("fz");
    return 0;
}
