// The mcp.json loader: the servers of either shape in file order, each with
// a trimmed name and command, a known trust, sorted variables and a slug
// that can stand in a tool name; a file that is no such list gives none.
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "tools/mcp.h"
#include "tools/mcp_config.h"
#include "support/fuzz_support.h"

using namespace kelo;
using kelo::fuzz::check;

namespace {

// The slug stands between "mcp__" and "__tool", so an underscore at either end or a double one
// inside would blur where it stops: slug "a_" would give "mcp__a___tool", which can be cut in two
// places. Upper-case letters and non-ASCII bytes fail as well.
bool is_slug(const std::string& slug) {
    if (slug.empty() || slug.front() == '_' || slug.back() == '_' || slug.find("__") != std::string::npos) return false;
    for (char c : slug)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(fuzz::as_text(data, size));
    // The loader takes no text but reads the file at this path, so the input has to be written
    // before the load.
    fuzz::write_file(mcp_config_path(), input);
    const std::vector<McpServerConfig> servers = load_mcp_servers();

    // The entries as the file lists them, each read on its own.
    std::vector<McpServerConfig> expected;
    if (Result<Json> document = parse_json(input)) {
        const Json* entries = find_member(*document, "servers");
        // An array under "servers" wins; failing that, only a document that is itself an array is
        // a list. With {"servers": 5} the document is an object, so entries stays null and no
        // server is expected.
        if (!entries || !entries->is_array()) entries = document->is_array() ? &*document : nullptr;
        if (entries)
            for (const Json& entry : *entries)
                if (std::optional<McpServerConfig> server = parse_mcp_server(entry)) expected.push_back(*server);
    }
    // The loop below reads expected at the index of each loaded server, so the two sizes are
    // compared first.
    check(servers.size() == expected.size(), "every usable entry is a server, in file order", input);

    for (size_t i = 0; i < servers.size(); ++i) {
        const McpServerConfig& server = servers[i];
        check(server.name == expected[i].name && server.command == expected[i].command && server.args == expected[i].args &&
                  server.env == expected[i].env,
              "a server is its entry", server.name);
        check(!server.name.empty() && trim(server.name) == server.name, "a name is trimmed and not empty", server.name);
        check(!server.command.empty() && trim(server.command) == server.command, "a command is trimmed and not empty",
              server.command);
        check(server.trust == "trusted" || server.trust == "deny" || server.trust == "ask", "the trust is known",
              server.trust);
        check(server.slug == mcp_server_slug(server.name) && is_slug(server.slug), "the slug can stand in a tool name",
              server.slug);
        // Only names are compared, so two variables of the same name next to each other still
        // count as sorted.
        check(std::is_sorted(server.env.begin(), server.env.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }),
              "variables are sorted by name", server.name);
        // Two servers may share a slug. If entries 0 and 2 do, the lookup for entry 2 must not
        // point past it; the pointers compare because both lie in the servers vector.
        const McpServerConfig* found = find_mcp_server(servers, server.slug);
        check(found && found->slug == server.slug && found <= &server, "a slug finds its first server", server.slug);
        const std::optional<McpToolName> parts = parse_mcp_tool_name("mcp__" + server.slug + "__tool");
        check(parts && parts->server == server.slug && parts->tool == "tool", "a tool name of the slug parses back",
              server.slug);
    }
    return 0;
}
