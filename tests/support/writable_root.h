// A root folder the program may write in, for HOME=/ (a container's user
// without a passwd entry): the program runs in a mount namespace of its own
// whose "/" is an overlay of the real one, so what it writes under "/" lands
// in a temporary folder of the test and nowhere else. /proc, /dev, /sys,
// /tmp and the program's folder are the real ones.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace kelo::testing {

class WritableRoot {
public:
    // `folder` receives the overlay's layers. The error says why none can
    // be had (not root, no namespace, no overlay mount): the caller skips
    // with it.
    static Result<WritableRoot> make(const std::string& folder);

    // Goes before the program on its command line.
    std::vector<std::string> launcher() const;
    // Where a file the program wrote at `path` (absolute) lies.
    std::string written(const std::string& path) const;

private:
    explicit WritableRoot(std::string folder) : m_folder(std::move(folder)) {}

    std::string m_folder;
};

} // namespace kelo::testing
