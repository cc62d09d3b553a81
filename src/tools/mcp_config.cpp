/*
 * Turns the text of mcp.json into server configurations and looks them up by slug. Loading goes
 * from file to JSON to the array of entries, then parses each entry on its own, so an unusable one
 * is skipped without losing its neighbours. Nothing is cached here and no error is reported: a
 * failed read or parse gives the same empty list as a file without servers.
 */
#include "tools/mcp_config.h"

#include <algorithm>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"

namespace kelo {

namespace {

// The result points into `document`, which must outlive it.
const Json* server_array(const Json& document) {
    if (const Json* servers = find_member(document, "servers"); servers && servers->is_array()) return servers;
    if (document.is_array()) return &document;
    return nullptr;
}

// Compared exactly, so a missing value or another spelling such as "Trusted" falls back to "ask".
std::string trust_of(const Json& entry) {
    const std::string trust = text_or(entry, "trust");
    return trust == "trusted" || trust == "deny" ? trust : "ask";
}

} // namespace

std::string mcp_config_path() { return data_file("mcp.json"); }

std::string mcp_server_slug(std::string_view name) {
    std::string kept;
    for (char32_t c : decode_utf8(to_lower(name))) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept.push_back(static_cast<char>(c));
        else if (c == '-' || c == '_' || is_white_space(c)) kept.push_back('_');
        // Upper-case ASCII is gone after lowering; other characters are dropped.
    }
    // Runs of "_" shrink to one because "__" ends the server part of a tool name: "My  Server-1"
    // is kept as "my__server_1" and becomes "my_server_1".
    std::string slug;
    for (char c : kept) {
        if (c == '_' && !slug.empty() && slug.back() == '_') continue;
        slug.push_back(c);
    }
    const size_t first = slug.find_first_not_of('_');
    if (first == std::string::npos) return "server";
    return slug.substr(first, slug.find_last_not_of('_') - first + 1);
}

std::optional<McpServerConfig> parse_mcp_server(const Json& entry) {
    const Json* name = find_member(entry, "name");
    const Json* command = find_member(entry, "command");
    if (!name || !name->is_string() || !command || !command->is_string()) return std::nullopt;
    McpServerConfig config;
    config.name = std::string(trim(name->get_ref<const std::string&>()));
    config.command = std::string(trim(command->get_ref<const std::string&>()));
    // Tested after trimming, so a name of blanks alone is refused too.
    if (config.name.empty() || config.command.empty()) return std::nullopt;
    if (const Json* args = find_member(entry, "args"); args && args->is_array()) {
        for (const Json& arg : *args)
            if (arg.is_string()) config.args.push_back(arg.get<std::string>());
    }
    if (const Json* env = find_member(entry, "env"); env && env->is_object()) {
        // Json objects iterate in ascending byte order of their keys already.
        for (const auto& [key, value] : env->items())
            if (value.is_string()) config.env.emplace_back(key, value.get<std::string>());
        std::stable_sort(config.env.begin(), config.env.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    config.trust = trust_of(entry);
    config.slug = mcp_server_slug(config.name);
    return config;
}

std::vector<McpServerConfig> load_mcp_servers() {
    const Result<std::string> text = read_file(mcp_config_path(), {.max_bytes = k_settings_file_byte_limit});
    if (!text) return {};
    const Result<Json> document = parse_json(*text);
    if (!document) return {};
    const Json* entries = server_array(*document);
    if (!entries) return {};
    std::vector<McpServerConfig> servers;
    for (const Json& entry : *entries)
        if (std::optional<McpServerConfig> config = parse_mcp_server(entry)) servers.push_back(std::move(*config));
    return servers;
}

// Slugs need not be unique: "My Server" and "my-server" both give "my_server", and the earlier
// entry wins. The pointer is into `servers` and holds only while that vector lives unchanged.
const McpServerConfig* find_mcp_server(const std::vector<McpServerConfig>& servers, std::string_view slug) {
    for (const McpServerConfig& server : servers)
        if (server.slug == slug) return &server;
    return nullptr;
}

} // namespace kelo
