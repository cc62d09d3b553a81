/*
 * Reads text files whole and replaces files in one step: the content goes into a temporary file
 * beside the target, which is then renamed over it, so the path leads to the old content or the
 * new, not to a half-written file. write_backup and rewrite_file both end in replace_by_rename and
 * differ in whose owner the file gets and whether links are followed. The two text helpers work in
 * memory and treat an empty piece as not found.
 */
#include "tool_impls/patch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "common/text.h"

namespace kelo {

namespace {

constexpr std::string_view k_not_utf8 = "stream did not contain valid UTF-8";

// The answers show the system's own text, without who failed on which path.
Error system_error(int code) { return make_error(std::strerror(code)); }

// c_str() would end at the NUL and name another file: "a.txt\0b" would open "a.txt".
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Result<struct stat> stat_of(const std::string& path) {
    struct stat info {};
    if (holds_nul(path)) return system_error(EINVAL);
    if (::stat(path.c_str(), &info) != 0) return system_error(errno);
    return info;
}

Result<void> write_all(int fd, std::string_view content) {
    size_t written = 0;
    while (written < content.size()) {
        // write may take fewer bytes than asked, so each round goes on from what is already
        // written.
        const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        written += static_cast<size_t>(count);
    }
    return Result<void>::success();
}

// A fresh file in `folder` holding `content` with exactly `mode`, renamed to
// `target`. The short temporary name fits wherever the target's name fits.
Result<void> replace_by_rename(const std::string& folder, const std::string& target, std::string_view content,
                               const struct stat& like) {
    // The same folder means the same file system, which rename requires.
    std::string temporary = join_path(folder.empty() ? "." : folder, ".kelo-patch-XXXXXX");
    // mkstemp puts the real name over the X's in place; rename and unlink below use it.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return system_error(errno);
    // Each later step runs only while this holds success, so the first error is the one returned.
    Result<void> done = Result<void>::success();
    // mkstemp makes 0600; the file takes the old one's bits and, where we
    // may, its owner (root patching a user's file leaves it the user's).
    if (::fchmod(fd, like.st_mode & 0777) != 0) done = system_error(errno);
    if (done && (like.st_uid != ::geteuid() || like.st_gid != ::getegid())) {
        (void)::fchown(fd, like.st_uid, like.st_gid);
    }
    if (done) done = write_all(fd, content);
    // Before the rename, so that a crash cannot leave the target's name on data that never reached
    // the disk.
    if (done && ::fsync(fd) != 0) done = system_error(errno);
    // Closes on failure too, but a close error does not replace an earlier one.
    if (::close(fd) != 0 && done) done = system_error(errno);
    if (done && ::rename(temporary.c_str(), target.c_str()) != 0) done = system_error(errno);
    // After a successful rename the temporary name is gone. On failure the target still has its
    // old content, as the rename comes last.
    if (!done) ::unlink(temporary.c_str());
    return done;
}

} // namespace

Result<std::string> read_utf8_file(const std::string& path) {
    if (holds_nul(path)) return system_error(EINVAL);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may change errno.
            const int code = errno;
            ::close(fd);
            return system_error(code);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    // Checked on the whole content, since a character can be split between two reads.
    if (!is_valid_utf8(content)) return make_error(std::string(k_not_utf8));
    return content;
}

size_t count_occurrences(std::string_view text, std::string_view piece) {
    // An empty piece would match without moving on, and the loop would not end.
    if (piece.empty()) return 0;
    size_t count = 0;
    // Matches do not overlap: "aa" is counted once in "aaa".
    for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

std::string replace_first(std::string_view text, std::string_view piece, std::string_view replacement) {
    const size_t at = piece.empty() ? std::string_view::npos : text.find(piece);
    if (at == std::string_view::npos) return std::string(text);
    std::string out;
    // The piece was found in the text, so the subtraction cannot wrap below zero.
    out.reserve(text.size() - piece.size() + replacement.size());
    out.append(text.substr(0, at));
    out.append(replacement);
    out.append(text.substr(at + piece.size()));
    return out;
}

Result<void> write_backup(const std::string& backup, std::string_view content, const std::string& source) {
    if (holds_nul(backup)) return system_error(EINVAL);
    // The source must exist, as its permission bits are needed.
    Result<struct stat> like = stat_of(source);
    if (!like) return like.error();
    // Only the bits are copied from the source, never its owner: the backup is ours.
    like->st_uid = ::geteuid();
    // With both ids equal to ours, replace_by_rename skips its fchown.
    like->st_gid = ::getegid();
    return replace_by_rename(parent_path(backup), backup, content, *like);
}

Result<void> rewrite_file(const std::string& path, std::string_view content) {
    if (holds_nul(path)) return system_error(EINVAL);
    char resolved_buffer[PATH_MAX];
    // Follows links, so the rename replaces the file they lead to and the link stays. It fails for
    // a missing file, so nothing new is created here.
    if (::realpath(path.c_str(), resolved_buffer) == nullptr) return system_error(errno);
    const std::string resolved(resolved_buffer);
    // The rename would pass over permissions the file itself refuses.
    const int probe = ::open(resolved.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return system_error(errno);
    struct stat like {};
    const int probed = ::fstat(probe, &like);
    const int code = errno;
    ::close(probe);
    if (probed != 0) return system_error(code);
    return replace_by_rename(parent_path(resolved), resolved, content, like);
}

} // namespace kelo
