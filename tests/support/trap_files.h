// Things at a path that are no regular file, for the readers that must never
// open them: a named pipe (opening it to read waits for a writer), a socket's
// file, and the folder, device and over-limit file cases built beside them.
#pragma once

#include <string>
#include <vector>

namespace kelo::testing {

// A named pipe at `path` that no one writes to.
void make_fifo(const std::string& path);

// The file of a bound Unix socket at `path`; the socket itself is closed.
void make_socket_file(const std::string& path);

struct TrapFile {
    const char* desc;
    std::string path;
    // The error text a reader answers for it.
    std::string error;
};

// In `folder`, each under a code file's name (`stem` + `extension`): a link to
// /dev/zero, a FIFO, a socket, a folder, and a file of `limit` + 1 bytes
// holding `keyword`, with the errors the user-file reader answers when
// reading at most `limit` bytes.
std::vector<TrapFile> make_trap_files(const std::string& folder, const std::string& extension, size_t limit,
                                      const std::string& keyword);

} // namespace kelo::testing
