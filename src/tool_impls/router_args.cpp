#include "tool_impls/router_args.h"

#include "common/text.h"

namespace kelo {

std::string text_argument(const Json& args, std::string_view key) {
    const Json* value = find_member(args, key);
    if (!value || !value->is_string()) return "";
    return std::string(trim(value->get_ref<const std::string&>()));
}

} // namespace kelo
