// What a folder holds, as the folder tools and the confirmation summaries
// count it: files directly inside, hidden ones left out.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelo {

// The entries directly in `folder` that are files (links followed) and whose
// names do not begin with "."; 0 when the folder cannot be read.
size_t count_visible_entries(std::string_view folder);

} // namespace kelo
