// A mount namespace the test process takes for itself, once: the mounts a
// test makes there (a small tmpfs, a FUSE file system) reach the programs it
// starts and nobody else, and they go when the last of those processes ends.
#pragma once

#include "common/result.h"

namespace kelo::testing {

// The error says why none could be had (no privilege for a namespace). A
// process with threads cannot leave its namespace: call it before the test
// starts any.
Result<void> own_mount_namespace();

} // namespace kelo::testing
