// Reads the start of a UTF-8 text file: only the bytes the first characters
// can fill (four per character, and one more character to tell that the file
// is longer) are read and checked, whatever the file's size. The file is
// opened as platform/user_files opens user files: regular files only, never
// blocking.
#pragma once

#include <cstddef>
#include <string>

#include "common/result.h"
#include "platform/cancel_token.h"

namespace kelo {

struct TextHead {
    // The first `keep` characters of the file (all of it when shorter).
    std::string head;
    // The file holds more than `keep` characters.
    bool longer = false;
    // The whole file is white space (or empty); never said of a file longer
    // than what was read, whose rest is unknown.
    bool blank = true;
};

// The error text is the system's own ("No such file or directory", "Is a
// directory"), "not a regular file" for FIFOs, devices and sockets (links
// followed), and the system's text for an illegal byte sequence when the
// bytes read are not valid UTF-8. A raised `cancel` ends the read.
Result<TextHead> read_text_head(const std::string& path, size_t keep, const CancelToken* cancel = nullptr);

} // namespace kelo
