#include "tool_impls/text_file_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace kelo {

namespace {

constexpr size_t k_chunk_bytes = 64 * 1024;
constexpr std::string_view k_not_regular = "not a regular file";

Error system_error(int code) { return make_error(std::strerror(code)); }

// The bytes at the end of `bytes` that begin a character the next chunk
// completes; 0 when the last character is whole (or cannot be completed,
// which the validation then reports).
size_t incomplete_tail(std::string_view bytes) {
    const size_t look = std::min<size_t>(3, bytes.size());
    for (size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        size_t needed = 1;
        if ((byte & 0xE0) == 0xC0) needed = 2;
        else if ((byte & 0xF0) == 0xE0) needed = 3;
        else if ((byte & 0xF8) == 0xF0) needed = 4;
        return needed > back ? back : 0;
    }
    return 0;
}

class HeadCollector {
public:
    explicit HeadCollector(size_t keep) : m_keep(keep) {}

    // Takes the next whole characters of the file.
    void take(std::string_view piece) {
        if (m_head.blank) {
            for (char32_t code_point : decode_utf8(piece)) {
                if (!is_white_space(code_point)) {
                    m_head.blank = false;
                    break;
                }
            }
        }
        if (m_head.longer) return;
        const size_t chars = count_chars(piece);
        if (m_kept + chars <= m_keep) {
            m_head.head.append(piece);
            m_kept += chars;
            return;
        }
        m_head.head.append(take_chars(piece, m_keep - m_kept));
        m_kept = m_keep;
        m_head.longer = true;
    }

    TextHead done() && { return std::move(m_head); }

private:
    size_t m_keep;
    size_t m_kept = 0;
    TextHead m_head;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool is_regular(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

Result<TextHead> read_text_head(const std::string& path, size_t keep) {
    // A NUL would cut the path short and read another file.
    if (path.find('\0') != std::string::npos) return system_error(EINVAL);
    // Looked at before opening: opening a FIFO blocks until a writer comes,
    // and opening a device may already act on it.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return system_error(errno);
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return make_error(std::string(k_not_regular));
    // Non-blocking and checked again, in case a FIFO took the file's place.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return system_error(errno);
    if (!is_regular(file.get())) return make_error(std::string(k_not_regular));

    HeadCollector collector(keep);
    std::string pending;
    std::string buffer(k_chunk_bytes, '\0');
    while (true) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        pending.append(buffer.data(), static_cast<size_t>(n));
        const size_t tail = incomplete_tail(pending);
        const std::string_view whole(pending.data(), pending.size() - tail);
        if (!is_valid_utf8(whole)) return system_error(EILSEQ);
        collector.take(whole);
        pending.erase(0, whole.size());
    }
    if (!pending.empty()) return system_error(EILSEQ);
    return std::move(collector).done();
}

} // namespace kelo
