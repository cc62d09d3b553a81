// Where a chain of symbolic links leads: the data files a person keeps in
// another folder (a dotfiles repository) are links, and what is rewritten
// is the file they name, never the link.
#pragma once

#include <string>

#include "common/result.h"

namespace kelo {

// As many links as the system itself follows before it answers ELOOP.
inline constexpr int k_link_hops = 40;

// The path the links at `path` lead to, followed one by one (a relative
// link from its own folder), so that a dangling link names the file it
// would create; `path` itself when it is no link, or names nothing. A loop
// fails with ELOOP, and so does a chain longer than k_link_hops; a path
// that cannot be looked at fails with the system's error.
Result<std::string> final_link_target(const std::string& path);

} // namespace kelo
