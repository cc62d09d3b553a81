/*
 * Holds the pieces that describe_path joins without adding separators, so the commas, colons and
 * spaces inside them are part of the result.
 */
#include "config/system_helpers_texts.h"

namespace kelo::system_helpers_texts {

const std::string_view verified_prefix = "已验证存在:";
const std::string_view kind_folder = "文件夹";
const std::string_view kind_file = "文件";
const std::string_view size_prefix = ",大小 ";
const std::string_view size_suffix = "B";
const std::string_view mtime_prefix = ",mtime ";
const std::string_view path_invalid = "路径无效";
const std::string_view path_missing_prefix = "路径不存在:";

} // namespace kelo::system_helpers_texts
