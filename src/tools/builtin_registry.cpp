#include "tools/builtin_registry.h"

#include <map>
#include <mutex>
#include <utility>

#include "tools/dispatch_texts.h"

namespace kelo {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, BuiltinToolAnswerer, std::less<>> handlers;
};

Registry& registry() {
    // Never destroyed: a tool may still be looked up by a thread that
    // outlives the static destructors.
    static Registry* table = new Registry;
    return *table;
}

} // namespace

void register_builtin_tool(std::string name, BuiltinToolHandler handler) {
    if (!handler) {
        register_builtin_answerer(std::move(name), nullptr);
        return;
    }
    register_builtin_answerer(std::move(name),
                              [handler = std::move(handler)](const Json& args, const ToolCallContext& context) {
                                  return ToolAnswer{handler(args, context)};
                              });
}

void register_builtin_answerer(std::string name, BuiltinToolAnswerer answerer) {
    Registry& table = registry();
    std::lock_guard lock(table.mutex);
    if (!answerer) {
        table.handlers.erase(name);
        return;
    }
    table.handlers.insert_or_assign(std::move(name), std::move(answerer));
}

std::optional<BuiltinToolAnswerer> find_builtin_tool(std::string_view name) {
    Registry& table = registry();
    std::lock_guard lock(table.mutex);
    const auto found = table.handlers.find(name);
    if (found == table.handlers.end()) return std::nullopt;
    return found->second;
}

ToolAnswer answer_builtin_tool(std::string_view name, const Json& args, const ToolCallContext& context) {
    // Called outside the lock: a tool may run for minutes.
    if (std::optional<BuiltinToolAnswerer> handler = find_builtin_tool(name)) return (*handler)(args, context);
    // The router has no row for it (kelo_deliver, or a start without the
    // table filled).
    return answer_refused(std::string(dispatch_texts::unknown_action) + std::string(name));
}


} // namespace kelo
