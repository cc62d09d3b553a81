// The one loop that puts a whole buffer into a descriptor.
#pragma once

#include <string_view>

#include "common/result.h"

namespace kelo {

// Writes every byte, resuming after short writes and interruptions; the
// error is the system's text (system_error).
Result<void> write_all(int fd, std::string_view bytes);

} // namespace kelo
