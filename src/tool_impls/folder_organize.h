// The tool `organize_folder`: sorts the visible files directly in one folder
// into subfolders by kind. The router has checked the path before.
#pragma once

#include <string>

namespace kelo {

// `folder` is trimmed, absolute and an existing folder; the answer is the
// tool's result text.
std::string organize_folder(const std::string& folder);

} // namespace kelo
