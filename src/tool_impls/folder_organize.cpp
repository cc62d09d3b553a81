#include "tool_impls/folder_organize.h"

#include "common/text.h"
#include "tool_impls/router_texts.h"

namespace kelo {

std::string organize_folder(const std::string&) {
    // FIXME: placeholder until folder organising lands: nothing is moved.
    return fill_slots(router_texts::not_connected, {"organize_folder"});
}

} // namespace kelo
