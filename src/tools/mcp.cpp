#include "tools/mcp.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/text.h"
#include "runtime_kernel/policy_review.h"
#include "tools/mcp_config.h"
#include "tools/mcp_texts.h"
#include "tools/tool_context.h"

namespace kelo {

namespace {

namespace texts = mcp_texts;

// Providers refuse a whole request whose tools hold a longer name.
constexpr size_t k_max_offered_name = 64;
constexpr int k_max_list_pages = 4;
constexpr size_t k_max_uri_chars = 200;
// Why a server is left out of one turn's tool list.
constexpr std::string_view k_busy_server = "tools/list skipped: server busy with a call";

bool names_broken_connection(std::string_view error) {
    return contains_any(error, texts::broken_connection_words());
}

void log_server_unavailable(const McpServerConfig& server, std::string_view error) {
    append_mcp_log({{"event", "mcp_server_unavailable"},
                    {"server", server.name},
                    {"transport", "stdio"},
                    {"error", std::string(error)}});
}

std::optional<std::vector<Json>> cached_tools(McpSession& session) {
    std::lock_guard lock(session.cache_lock);
    return session.tools_cache;
}

// The session's tool list: from the cache when it has one, else paged
// through tools/list under the session's lock and kept for the session's
// lifetime. A server whose lock another call holds is not waited for.
Result<std::vector<Json>, McpRequestFailure> list_tools(McpSession& session, const McpWait& wait) {
    using Failure = McpRequestFailure;
    if (mcp_session_exited(session)) return Failure{"server exited"};
    if (std::optional<std::vector<Json>> cached = cached_tools(session)) return std::move(*cached);
    std::unique_lock lock(session.lock, std::try_to_lock);
    if (!lock) return Failure{std::string(k_busy_server)};
    // A listing that held the lock before us may have filled it.
    if (std::optional<std::vector<Json>> cached = cached_tools(session)) return std::move(*cached);
    std::vector<Json> tools;
    Json params = Json::object();
    for (int page = 0; page < k_max_list_pages; ++page) {
        Result<Json, Failure> reply = mcp_request(session, "tools/list", params, wait);
        if (!reply) return reply.error();
        if (const Json* listed = find_member(*reply, "tools"); listed && listed->is_array())
            tools.insert(tools.end(), listed->begin(), listed->end());
        const Json* cursor = find_member(*reply, "nextCursor");
        if (!cursor || cursor->is_null()) break;
        params = {{"cursor", *cursor}};
    }
    std::lock_guard cache(session.cache_lock);
    session.tools_cache = tools;
    return tools;
}

// What may be sent again after a broken connection: a listing changes
// nothing on the server, but a call written to it may have been carried out.
enum class Repeat {
    Always,
    OnlyUnwritten,
};

// Up to two attempts on the server's session: a broken connection drops it
// and the second attempt runs on a fresh start, when `repeat` allows it. A
// server that cannot be started is not tried again, and neither is one
// whose wait is over (its turn was cancelled or its total limit has passed).
template <typename T, typename Attempt>
Result<T> on_session(const McpServerConfig& server, const McpClientOptions& options, const McpWait& wait,
                     Repeat repeat, Attempt attempt) {
    McpRequestFailure last;
    for (int round = 0; round < 2; ++round) {
        Result<SharedMcpSession> session = ensure_mcp_session(server, options, wait);
        if (!session) return session.error();
        Result<T, McpRequestFailure> outcome = attempt(**session);
        if (outcome) return std::move(outcome).value();
        last = outcome.error();
        const bool broken = names_broken_connection(last.text);
        // A server that broke, or that we stopped, is never used again: the
        // next use starts a fresh one. Only that session: a newer one may
        // be another turn's.
        if (broken || (*session)->stopped.load()) drop_mcp_session(server.slug, session->get());
        if (!broken) break;
        if (repeat == Repeat::OnlyUnwritten && last.delivery == McpDelivery::Written) break;
        if (mcp_wait_over(wait)) break;
    }
    return make_error(last.text);
}

// Whether a listed tool says it may destroy: destructiveHint true, or
// readOnlyHint false without destructiveHint false (the MCP schema's default
// for a tool that is not read-only). Hints of another type say nothing.
bool annotated_destructive(const Json& tool) {
    const Json* annotations = find_member(tool, "annotations");
    if (!annotations || !annotations->is_object()) return false;
    const Json* destructive = find_member(*annotations, "destructiveHint");
    if (destructive && destructive->is_boolean()) return destructive->get<bool>();
    const Json* read_only = find_member(*annotations, "readOnlyHint");
    return read_only && read_only->is_boolean() && !read_only->get<bool>();
}

// The tools whose server's last listing marked them destructive (see
// annotated_destructive), by server slug: their listed names and slugs,
// since a call may name either.
class DestructiveTools {
public:
    void remember(const std::string& slug, const std::vector<Json>& tools) {
        std::set<std::string, std::less<>> names;
        for (const Json& tool : tools) {
            const Json* name = find_member(tool, "name");
            if (!annotated_destructive(tool) || !name || !name->is_string()) continue;
            names.insert(name->get<std::string>());
            names.insert(mcp_tool_slug(name->get_ref<const std::string&>()));
        }
        std::lock_guard lock(m_mutex);
        m_by_server[slug] = std::move(names);
    }
    bool holds(const std::string& slug, std::string_view tool) {
        std::lock_guard lock(m_mutex);
        const auto found = m_by_server.find(slug);
        return found != m_by_server.end() && found->second.contains(tool);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> m_by_server;
};

DestructiveTools& destructive_tools() {
    static DestructiveTools tools;
    return tools;
}

Json tool_definition(const McpServerConfig& server, const Json& tool, std::string offered_name) {
    const Json* description = find_member(tool, "description");
    const Json* schema = find_member(tool, "inputSchema");
    const std::string own_description =
        description && description->is_string() ? description->get<std::string>() : std::string(texts::default_description);
    Json function = {{"name", std::move(offered_name)},
                     {"description", fill_slots(texts::description, {server.name, server.trust, own_description})},
                     {"parameters", schema && schema->is_object()
                                        ? *schema
                                        : Json{{"type", "object"}, {"properties", Json::object()}}}};
    return {{"type", "function"}, {"function", std::move(function)}};
}

// The name the server listed for a called tool part: the part itself when
// it is listed, else the one tool whose slug it is (a listed name with a
// "." is offered as its slug and could not be called otherwise).
std::string called_tool_name(const std::vector<Json>& tools, const std::string& tool) {
    std::optional<std::string> by_slug;
    int slug_matches = 0;
    for (const Json& listed : tools) {
        const Json* name = find_member(listed, "name");
        if (!name || !name->is_string()) continue;
        const std::string& own = name->get_ref<const std::string&>();
        if (own == tool) return tool;
        if (mcp_tool_slug(own) == tool) {
            ++slug_matches;
            by_slug = own;
        }
    }
    return slug_matches == 1 ? *by_slug : tool;
}

std::string listed_tool_name(McpSession& session, const std::string& tool) {
    const std::optional<std::vector<Json>> cached = cached_tools(session);
    return cached ? called_tool_name(*cached, tool) : tool;
}

Result<Json> call_tool(const McpServerConfig& server, const std::string& tool, const Json& arguments,
                       const McpClientOptions& options, const McpWait& wait) {
    return on_session<Json>(
        server, options, wait, Repeat::OnlyUnwritten, [&](McpSession& session) -> Result<Json, McpRequestFailure> {
            Result<std::unique_lock<std::timed_mutex>> lock = lock_mcp_session(session, "tools/call", wait);
            if (!lock) return McpRequestFailure{lock.error().text};
            return mcp_request(session, "tools/call",
                               {{"arguments", arguments}, {"name", listed_tool_name(session, tool)}}, wait,
                               McpProgress::Asked);
        });
}

// The bytes a base64 text stands for (padding and line breaks aside).
size_t decoded_size(const Json* data) {
    if (!data || !data->is_string()) return 0;
    size_t symbols = 0;
    for (char c : data->get_ref<const std::string&>())
        if (c != '=' && c != '\n' && c != '\r' && c != ' ') ++symbols;
    return symbols / 4 * 3 + (symbols % 4) * 3 / 4;
}

std::string text_member(const Json& item, std::string_view key, std::string_view fallback) {
    const Json* value = find_member(item, key);
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// A binary item (image, audio, a resource's blob) as a short text naming
// it: base64 data is nothing the model can read, and kept in the history it
// would go out again with every later request.
std::optional<std::string> binary_item_text(const Json& item) {
    const std::string type = text_member(item, "type", "");
    if (type == "image" || type == "audio") {
        return fill_slots(texts::omitted_media, {type, text_member(item, "mimeType", texts::unknown),
                                                 std::to_string(decoded_size(find_member(item, "data")))});
    }
    const Json* resource = find_member(item, "resource");
    if (type != "resource" || !resource || !resource->is_object()) return std::nullopt;
    const Json* blob = find_member(*resource, "blob");
    if (!blob) return std::nullopt;
    // A data: uri would carry the data itself.
    const std::string uri = clip_chars(text_member(*resource, "uri", texts::unknown), k_max_uri_chars, "...");
    return fill_slots(texts::omitted_blob, {uri, text_member(*resource, "mimeType", texts::unknown),
                                            std::to_string(decoded_size(blob))});
}

std::string result_text(const Json& result) {
    std::vector<std::string> parts;
    if (const Json* content = find_member(result, "content"); content && content->is_array()) {
        for (const Json& item : *content) {
            if (std::optional<std::string> binary = binary_item_text(item)) {
                parts.push_back(std::move(*binary));
                continue;
            }
            const Json* text = find_member(item, "text");
            parts.push_back(text && text->is_string() ? text->get<std::string>() : to_compact(item));
        }
    }
    if (parts.empty()) return to_compact(result);
    return join(parts, "\n");
}

} // namespace

std::optional<McpToolName> parse_mcp_tool_name(std::string_view name) {
    constexpr std::string_view prefix = "mcp__";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const size_t separator = rest.find("__");
    if (separator == std::string_view::npos || separator == 0 || separator + 2 >= rest.size()) return std::nullopt;
    return McpToolName{std::string(rest.substr(0, separator)), std::string(rest.substr(separator + 2))};
}

std::string mcp_tool_slug(std::string_view tool_name) {
    if (tool_name.empty()) return "tool";
    std::string slug;
    for (char32_t c : decode_utf8(tool_name)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        slug.push_back(kept ? static_cast<char>(c) : '_');
    }
    return slug;
}

Json mcp_tool_definitions(const McpClientOptions& options, const CancelToken* cancel) {
    Json definitions = Json::array();
    std::set<std::string, std::less<>> slugs;
    for (const McpServerConfig& server : load_mcp_servers()) {
        // Only the first server of a slug is used: calls and the registry
        // know servers by slug, so a second one would restart the first at
        // every build and receive its calls.
        const bool first_of_slug = slugs.insert(server.slug).second;
        if (server.trust == "deny") continue;
        if (!first_of_slug) {
            log_server_unavailable(server, "duplicate slug " + server.slug);
            continue;
        }
        const McpWait wait = mcp_wait(options, cancel);
        Result<std::vector<Json>> tools = on_session<std::vector<Json>>(
            server, options, wait, Repeat::Always, [&](McpSession& session) { return list_tools(session, wait); });
        if (!tools) {
            log_server_unavailable(server, tools.error().text);
            continue;
        }
        destructive_tools().remember(server.slug, *tools);
        std::set<std::string, std::less<>> offered_names;
        for (const Json& tool : *tools) {
            const Json* name = find_member(tool, "name");
            if (!name || !name->is_string()) continue;
            const std::string& own = name->get_ref<const std::string&>();
            const std::string slug = mcp_tool_slug(own);
            std::string offered = "mcp__" + server.slug + "__" + slug;
            // One name over the providers' limit would make every turn fail.
            if (count_chars(offered) > k_max_offered_name) continue;
            // So would a name offered twice ("a.b" and "a_b" share one): it
            // is offered once, for the tool its call reaches, and not at all
            // when that call reaches none of them.
            if (called_tool_name(*tools, slug) != own || !offered_names.insert(offered).second) continue;
            definitions.push_back(tool_definition(server, tool, std::move(offered)));
        }
    }
    return definitions;
}

std::string call_mcp_tool(std::string_view name, const Json& args, const ToolCallContext& context,
                          const McpClientOptions& options) {
    const std::optional<McpToolName> parts = parse_mcp_tool_name(name);
    if (!parts) return std::string(texts::invalid_name) + std::string(name);
    const std::vector<McpServerConfig> servers = load_mcp_servers();
    const McpServerConfig* server = find_mcp_server(servers, parts->server);
    if (!server) return std::string(texts::server_unavailable) + parts->server;
    if (server->trust == "deny") return fill_slots(texts::denied, {server->name});

    if (mcp_tool_needs_confirmation(name) && !is_true(args, k_consent_marker)) {
        const Json review =
            review_command(fill_slots(texts::review_command, {server->name, parts->tool}), texts::review_context,
                           context.cancel);
        return std::string(texts::requires_confirmation) + to_compact(review);
    }

    Json arguments = args;
    if (arguments.is_object()) arguments.erase(std::string(k_consent_marker));

    const Result<Json> reply = call_tool(*server, parts->tool, arguments, options, mcp_wait(options, context.cancel));
    if (!reply) {
        const std::string& error = reply.error().text;
        append_mcp_log({{"event", "mcp_tool_call_failed"},
                        {"server", server->name},
                        {"tool", parts->tool},
                        {"transport", "stdio"},
                        {"error", error}});
        return fill_slots(texts::failed, {server->name, parts->tool, error});
    }
    const bool is_error = is_true(*reply, "isError");
    return fill_slots(texts::result, {is_error ? "error" : "ok", server->name, parts->tool, server->trust, result_text(*reply)});
}

Json mcp_tool_descriptor(std::string_view tool_name) {
    const std::optional<McpToolName> parts = parse_mcp_tool_name(tool_name);
    if (!parts) return nullptr;
    const std::vector<McpServerConfig> servers = load_mcp_servers();
    Json descriptor = {{"kind", "mcp"},
                       {"server_slug", parts->server},
                       {"tool", parts->tool},
                       {"transport", "stdio"},
                       {"trust", "unknown"},
                       {"server_sandboxed", false}};
    if (const McpServerConfig* server = find_mcp_server(servers, parts->server)) {
        descriptor["server"] = server->name;
        descriptor["server_slug"] = server->slug;
        descriptor["trust"] = server->trust;
        descriptor["sandbox_note"] = std::string(texts::sandbox_note);
    }
    return descriptor;
}

bool mcp_tool_needs_confirmation(std::string_view tool_name) {
    const std::optional<McpToolName> parts = parse_mcp_tool_name(tool_name);
    if (!parts) return false;
    const std::vector<McpServerConfig> servers = load_mcp_servers();
    const McpServerConfig* server = find_mcp_server(servers, parts->server);
    if (!server) return false;
    if (server->trust == "ask") return true;
    if (contains_any(to_lower(parts->tool), texts::risky_words())) return true;
    return destructive_tools().holds(server->slug, parts->tool);
}

} // namespace kelo
