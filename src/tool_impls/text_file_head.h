// Reads the start of a UTF-8 text file in bounded memory: the first
// characters are kept, the rest is only checked (valid UTF-8, blank or not)
// to its end. The file is opened as platform/user_files opens user files:
// regular files only, never blocking.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"

namespace kelo {

struct TextHead {
    // The first `keep` characters of the file (all of it when shorter).
    std::string head;
    // The file holds more than `keep` characters.
    bool longer = false;
    // The whole file is white space (or empty).
    bool blank = true;
};

// The error text is the system's own ("No such file or directory", "Is a
// directory"), "not a regular file" for FIFOs, devices and sockets (links
// followed), and the system's text for an illegal byte sequence when the
// file is not valid UTF-8.
Result<TextHead> read_text_head(const std::string& path, size_t keep);

} // namespace kelo
