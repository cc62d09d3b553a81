/*
 * Builds the JSON tool list the model is offered. The static entries of builtin_tools() pass
 * through definition, which wraps each in the function shape and calls property_schema and
 * item_schema for its parameters; tool_definitions then appends the MCP tools. The sub-agent list
 * is that whole list filtered by name, and the headless result wraps it with a schema tag. Nothing
 * is cached here.
 */
#include "tools/tool_catalogue.h"

#include <string>
#include <utility>

#include "tools/mcp.h"
#include "tools/tool_catalogue_texts.h"

namespace kelo {
namespace {

using catalogue::ItemSchema;
using catalogue::ParameterEntry;
using catalogue::ParameterType;
using catalogue::Required;
using catalogue::ToolEntry;

constexpr std::string_view headless_tools_schema = "kelo.headless.tools.v1";

std::string_view type_name(ParameterType type) {
    switch (type) {
    case ParameterType::String: return "string";
    case ParameterType::Integer: return "integer";
    case ParameterType::Boolean: return "boolean";
    case ParameterType::Array: return "array";
    }
    // Reached only by a value outside the four cases; without it such a value would run off the
    // end of the function, which is undefined.
    return "string";
}

// Anything but String takes the object branch, so property_schema calls this only when items is
// not None.
Json item_schema(const ParameterEntry& parameter) {
    Json items = Json::object();
    if (parameter.items == ItemSchema::String) {
        items["type"] = "string";
        return items;
    }
    Json fields = Json::object();
    for (std::string_view field : parameter.item_fields)
        fields[std::string(field)] = Json{{"type", "string"}};
    items["type"] = "object";
    items["properties"] = std::move(fields);
    return items;
}

Json property_schema(const ParameterEntry& parameter) {
    Json property = Json::object();
    property["type"] = std::string(type_name(parameter.type));
    property["description"] = std::string(parameter.description);
    if (!parameter.allowed.empty())
        property["enum"] = text_array(parameter.allowed);
    if (parameter.items != ItemSchema::None)
        property["items"] = item_schema(parameter);
    return property;
}

Json definition(const ToolEntry& tool) {
    // An empty `properties` object stays present: tools without parameters
    // still describe an object schema.
    Json properties = Json::object();
    for (const ParameterEntry& parameter : tool.parameters)
        properties[std::string(parameter.name)] = property_schema(parameter);

    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // Listed with no names still writes the key, as play_media does; Absent leaves the key out
    // altogether.
    if (tool.required == Required::Listed)
        parameters["required"] = text_array(tool.required_names);

    Json function = Json::object();
    function["name"] = std::string(tool.name);
    function["description"] = std::string(tool.description);
    function["parameters"] = std::move(parameters);

    Json result = Json::object();
    result["type"] = "function";
    result["function"] = std::move(function);
    return result;
}

Json::array_t builtin_list() {
    std::span<const ToolEntry> tools = catalogue::builtin_tools();
    Json::array_t list;
    list.reserve(tools.size());
    for (const ToolEntry& tool : tools)
        list.push_back(definition(tool));
    return list;
}

} // namespace

Json builtin_tool_definitions() {
    return Json(builtin_list());
}

Json tool_definitions(const CancelToken* cancel) {
    Json::array_t list = builtin_list();
    Json mcp = mcp_tool_definitions({}, cancel);
    // When no MCP tool comes back the built-in list is returned alone, so the model still has its
    // tools.
    if (mcp.is_array() && !mcp.empty()) {
        list.reserve(list.size() + mcp.size());
        for (Json& tool : mcp)
            list.push_back(std::move(tool));
    }
    return Json(std::move(list));
}

Json without_spawn_agent(Json definitions) {
    if (!definitions.is_array())
        return definitions;
    Json::array_t kept;
    kept.reserve(definitions.size());
    for (Json& tool : definitions) {
        // This points into the tool, so the name is tested before the tool is moved from. An entry
        // without a function member is kept.
        const Json* function = find_member(tool, "function");
        if (!function || text_or(*function, "name") != "spawn_agent")
            kept.push_back(std::move(tool));
    }
    return Json(std::move(kept));
}

Json child_tool_definitions(const CancelToken* cancel) {
    return without_spawn_agent(tool_definitions(cancel));
}

Json headless_tools_result(Json tools) {
    Json result = Json::object();
    result["schema"] = std::string(headless_tools_schema);
    result["tools"] = std::move(tools);
    return result;
}

// Passes no cancel token, so waits for MCP servers end only at their own limits.
Json headless_tools_result() {
    return headless_tools_result(tool_definitions());
}

} // namespace kelo
