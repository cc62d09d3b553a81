// The literal table behind the built-in tool definitions: one row per tool in
// catalogue order, each with its parameters in the order the tool lists them.
// Only the catalogue builder reads it.
#pragma once

#include <span>
#include <string_view>

namespace kelo::catalogue {

enum class ParameterType { String, Integer, Boolean, Array };

// What the elements of an array parameter are.
enum class ItemSchema { None, String, Object };

struct ParameterEntry {
    std::string_view name;
    ParameterType type = ParameterType::String;
    std::string_view description;
    // The allowed values, in the order they are offered; empty means any text.
    std::span<const std::string_view> allowed = {};
    ItemSchema items = ItemSchema::None;
    // For object items: the fields, each a plain string.
    std::span<const std::string_view> item_fields = {};
};

// A tool either lists its required parameters (possibly none, which still
// writes an empty list) or has no `required` member at all; the model sees
// the difference.
enum class Required { Absent, Listed };

struct ToolEntry {
    std::string_view name;
    std::string_view description;
    std::span<const ParameterEntry> parameters = {};
    Required required = Required::Absent;
    std::span<const std::string_view> required_names = {};
};

// The 46 built-in tools in catalogue order.
std::span<const ToolEntry> builtin_tools();

} // namespace kelo::catalogue
