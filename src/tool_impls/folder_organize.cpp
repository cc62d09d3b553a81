#include "tool_impls/folder_organize.h"

namespace kelo {

std::string organize_folder(const std::string&) {
    // FIXME: placeholder until folder organising lands: nothing is moved.
    return "工具 organize_folder 还没接通,这次没有执行。";
}

} // namespace kelo
