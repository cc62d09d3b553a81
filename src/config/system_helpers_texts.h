// The fixed texts of the path description ("已验证存在:文件,大小 12B,mtime …")
// and of its errors.
#pragma once

#include <string_view>

namespace kelo::system_helpers_texts {

extern const std::string_view verified_prefix;
extern const std::string_view kind_folder;
extern const std::string_view kind_file;
// Around the size in bytes.
extern const std::string_view size_prefix;
extern const std::string_view size_suffix;
// Before the modification time in Unix seconds.
extern const std::string_view mtime_prefix;
extern const std::string_view path_invalid;
// Followed by the path's last part.
extern const std::string_view path_missing_prefix;

} // namespace kelo::system_helpers_texts
