// The tool `organize_folder`: sorts the visible files directly in one folder
// into subfolders by kind. The router has checked the path before.
#pragma once

#include <string>
#include <string_view>

#include "common/tool_answer.h"
#include "tool_impls/rollback_manifest.h"

namespace kelo {

struct OrganizeOptions {
    // The manifest's folder: the same literal on every platform, no
    // temporary-folder lookup.
    std::string manifest_folder = std::string(k_temporary_manifest_folder);
};

// The category folder a file name goes to, by the part after its last dot
// with any case.
std::string_view organize_category(std::string_view file_name);

// `folder` is trimmed, absolute and an existing folder; the answer is the
// tool's result text. Subfolders are neither entered nor moved, and no move
// replaces a file: a name already taken in the category folder leaves the
// file where it is, out of the answer like any failed move. A folder with
// nothing to sort is Done; a file left unsorted by a failed move makes the
// call Failed, whatever the others did.
ToolAnswer organize_folder(const std::string& folder);
ToolAnswer organize_folder(const std::string& folder, const OrganizeOptions& options);

} // namespace kelo
