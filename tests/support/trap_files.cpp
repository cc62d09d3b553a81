/*
 * Builds paths that a careful reader has to refuse, each paired with the error text expected for
 * it. make_trap_files creates the entries in a folder that must already exist, using make_fifo and
 * make_socket_file for the special ones, and throws as soon as one cannot be made. The expected
 * texts come mostly from the reader's own constant and function, so a change of wording there
 * carries over to the tests.
 */
#include "support/trap_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "common/files.h"
#include "platform/user_files.h"

namespace kelo::testing {

void make_fifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + path);
}

void make_socket_file(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit as well, hence >=: with a sun_path of 108 bytes the longest
    // path is 107.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    // bind creates the file, and closing the descriptor does not remove it, so the socket's file
    // stays behind with no one listening.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (bound != 0) throw std::runtime_error("cannot bind a socket at " + path);
}

std::vector<TrapFile> make_trap_files(const std::string& folder, const std::string& extension, size_t limit,
                                      const std::string& keyword) {
    const std::string not_regular(k_not_regular_file_text);
    const std::string zero = join_path(folder, "zero" + extension);
    if (::symlink("/dev/zero", zero.c_str()) != 0) throw std::runtime_error("cannot link " + zero);
    const std::string fifo = join_path(folder, "pipe" + extension);
    make_fifo(fifo);
    const std::string socket = join_path(folder, "socket" + extension);
    make_socket_file(socket);
    const std::string sub = join_path(folder, "folder" + extension);
    if (!create_directories(sub)) throw std::runtime_error("cannot make " + sub);
    const std::string big = join_path(folder, "big" + extension);
    std::string content = keyword + " = 1;\n";
    // Pads with spaces to one byte past the limit: with keyword "x" and limit 100, 7 bytes of text
    // and 94 spaces make 101. A limit shorter than the text cuts it instead.
    content.resize(limit + 1, ' ');
    if (!write_file_atomic(big, content)) throw std::runtime_error("cannot write " + big);
    return {
        {"a link to a device that never ends", zero, not_regular},
        {"a FIFO no one writes to", fifo, not_regular},
        {"a socket", socket, not_regular},
        {"a folder", sub, "Is a directory"},
        {"a file past the limit", big, too_large_text(limit)},
    };
}

} // namespace kelo::testing
