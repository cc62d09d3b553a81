/*
 * Looks up, reads, replaces and copies files by path, with failures returned as results. The read
 * functions go through open_to_show, which opens first and then refuses secret places, and take
 * the bytes chunk by chunk. The functions that replace a file end in replace_by_rename: a
 * temporary file in the target's folder is written, synced, closed and renamed over it, so a
 * failure before the rename leaves the old file whole. copy_user_file and rename_no_replace
 * instead refuse a name already in use.
 */
#include "platform/user_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "common/files.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "common/write_all.h"
#include "platform/secret_locations.h"
#include "platform/secret_locations_texts.h"

namespace kelo {

namespace {

// A try is used up when the random name is already taken; other errors end the search at once.
constexpr int k_temporary_name_tries = 32;

// Owns one descriptor, with -1 for none. A move empties the source, so the number is closed once.
// The destructor drops the error of close, which is why the writing functions call close
// themselves and look at its result.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { (void)close(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        // Without this test a move onto itself would close the descriptor it is meant to keep.
        if (this != &other) {
            (void)close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    // The error of close(2), which may be the first report of a failed write.
    Result<void> close() {
        if (m_fd < 0) return Result<void>::success();
        // The member is emptied before the call, so a failed close is not tried again on a number
        // that may by then belong to another file.
        const int closed = ::close(std::exchange(m_fd, -1));
        return closed == 0 ? Result<void>::success() : Result<void>(system_error(errno));
    }

private:
    int m_fd;
};

// The bytes at the end of `bytes` that begin a character the next chunk
// completes; 0 when the last character is whole (or cannot be completed,
// which the validation then reports).
size_t incomplete_tail(std::string_view bytes) {
    // A UTF-8 character has at most four bytes, so an unfinished one has at most three.
    const size_t look = std::min<size_t>(3, bytes.size());
    for (size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        size_t needed = 1;
        if ((byte & 0xE0) == 0xC0) needed = 2;
        else if ((byte & 0xF0) == 0xE0) needed = 3;
        else if ((byte & 0xF8) == 0xF0) needed = 4;
        // For the bytes E2 82, the second is skipped as a continuation and E2 is found at back 2
        // needing 3, so 2 is returned. Once AC follows, E2 is at back 3 and the answer is 0.
        return needed > back ? back : 0;
    }
    return 0;
}

// What was opened, by the name the system knows it under: a link swapped
// in after a look at the path cannot lead a read somewhere else.
std::string opened_path(const RegularFile& file, const std::string& path) {
    char target[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(file.fd());
    // readlink writes no closing NUL, so the length it returns bounds the text. Where /proc cannot
    // answer, the path as given is judged instead.
    const ssize_t length = ::readlink(link.c_str(), target, PATH_MAX);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : path;
}

// A file to read for showing its content: never one that holds keys.
// A folder or a missing file in such a place is refused for that reason too.
Result<RegularFile> open_to_show(const std::string& path, const LocationSet* unreadable = nullptr) {
    Result<RegularFile> file = open_regular_file(path);
    // The content is still unread here; a refusal closes the file by dropping it, and it replaces
    // whatever error the open gave.
    if (is_secret_to_readers(file ? opened_path(*file, path) : path, unreadable))
        return make_error(std::string(secret_locations_texts::refused));
    return file;
}

// A bare name such as "notes.txt" has no parent part, and its folder is the current one.
std::string folder_of(const std::string& path) {
    const std::string folder = parent_path(path);
    return folder.empty() ? "." : folder;
}

// Owns the descriptor but not the name: whoever takes it must rename or unlink the file, or it
// stays in the folder.
struct Temporary {
    Descriptor fd;
    std::string path;
};

// A fresh file in `folder` made with `mode` (less the umask). The short name
// fits wherever the target's name fits.
Result<Temporary> create_temporary(const std::string& folder, mode_t mode) {
    for (int attempt = 0; attempt < k_temporary_name_tries; ++attempt) {
        uint32_t random = 0;
        // Without random bytes the process id and the attempt number still vary the name, so a
        // retry after a collision does not ask for the same one.
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            random ^= static_cast<uint32_t>(::getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
        }
        char name[32];
        std::snprintf(name, sizeof name, ".kelo-tmp-%08x", random);
        Temporary temporary{Descriptor(), join_path(folder, name)};
        // O_EXCL makes the open fail on a name already there, a link included, so no existing file
        // is written into.
        temporary.fd = Descriptor(
            ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (temporary.fd.get() >= 0) return temporary;
        if (errno != EEXIST) return system_error(errno);
    }
    return system_error(EEXIST);
}

struct Owner {
    uid_t user = 0;
    gid_t group = 0;
};

// What the replacing file gets: exactly these permission bits (without,
// 0666 less the umask, as a file the system creates), and this owner where
// we may (root patching a user's file leaves it the user's).
struct Replacement {
    std::optional<mode_t> mode{};
    std::optional<Owner> owner{};
};

// `content` in a new file in `folder`, renamed to `target`.
Result<void> replace_by_rename(const std::string& folder, const std::string& target, std::string_view content,
                               const Replacement& replacement) {
    // A file that is to get given bits starts as 0600, so others cannot open it before those are
    // set. It is made in the target's folder because a rename cannot cross file systems.
    Result<Temporary> made = create_temporary(folder, replacement.mode ? 0600 : 0666);
    if (!made) return made.error();
    Temporary temporary = std::move(made).value();
    Result<void> done = Result<void>::success();
    // The result of fchown is passed over: an ordinary user may not give files away, and the
    // replacement then stays ours.
    if (const std::optional<Owner>& owner = replacement.owner;
        owner && (owner->user != ::geteuid() || owner->group != ::getegid())) {
        (void)::fchown(temporary.fd.get(), owner->user, owner->group);
    }
    // fchmod is not narrowed by the umask, unlike the mode given to open, so the bits come out
    // exactly as asked.
    if (replacement.mode && ::fchmod(temporary.fd.get(), *replacement.mode) != 0) done = system_error(errno);
    if (done) done = write_all(temporary.fd.get(), content);
    // Synced before the rename, so that a crash soon after does not leave the target's name on a
    // file whose content had not reached the disk.
    if (done && ::fsync(temporary.fd.get()) != 0) done = system_error(errno);
    // The file is closed even after a failure, but the error of close counts only when nothing
    // failed earlier, so the first cause is what the caller sees.
    if (Result<void> closed = temporary.fd.close(); done && !closed) done = closed;
    // The rename swaps the name in one step: someone opening the target gets the old file or the
    // complete new one.
    if (done && ::rename(temporary.path.c_str(), target.c_str()) != 0) done = system_error(errno);
    if (!done) ::unlink(temporary.path.c_str());
    return done;
}

PathKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::Regular;
    if (S_ISDIR(mode)) return PathKind::Folder;
    return PathKind::Other;
}

} // namespace

// Checked before a path goes to the system, where c_str() would end at the NUL: "a\0b" would act
// on "a".
bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Result<PathInfo> look_up_path(const std::string& path) {
    if (holds_nul(path)) return system_error(EINVAL);
    struct stat info {};
    // stat follows links, so the answer describes what a link leads to and a dangling link is an
    // error.
    if (::stat(path.c_str(), &info) != 0) return system_error(errno);
    return PathInfo{
        .kind = kind_of(info.st_mode),
        .size = static_cast<int64_t>(info.st_size),
        .modified_seconds = static_cast<int64_t>(info.st_mtim.tv_sec),
        .device = static_cast<uint64_t>(info.st_dev),
        .inode = static_cast<uint64_t>(info.st_ino),
    };
}

// False covers failed lookups too, such as a folder we may not search, not just a missing name.
bool names_something(const std::string& path) { return look_up_path(path).ok(); }

bool names_folder(const std::string& path) {
    const Result<PathInfo> info = look_up_path(path);
    return info && info->kind == PathKind::Folder;
}

bool names_regular_file(const std::string& path) {
    const Result<PathInfo> info = look_up_path(path);
    return info && info->kind == PathKind::Regular;
}

// lstat looks at the name itself, so a dangling link counts here though names_something answers
// false for it.
bool anything_at(const std::string& path) {
    struct stat info {};
    return !holds_nul(path) && ::lstat(path.c_str(), &info) == 0;
}

Result<std::string> read_user_file(const std::string& path, const UserReadOptions& options) {
    Result<RegularFile> file = open_to_show(path, options.unreadable);
    if (!file) return file.error();
    std::string content;
    // Growing the buffer chunk by chunk copies a large file several times.
    content.reserve(std::min<size_t>(static_cast<size_t>(std::max<off_t>(file->info().st_size, 0)), options.max_bytes));
    Result<void> read = read_regular_file(*file, options.max_bytes, [&](std::string_view chunk) {
        content.append(chunk);
        return true;
    });
    if (!read) return read.error();
    return content;
}

// The whole content is read before it is checked, so a bad byte yields an error and no partial
// text.
Result<std::string> read_user_text(const std::string& path, const UserReadOptions& options) {
    Result<std::string> content = read_user_file(path, options);
    if (content && !is_valid_utf8(*content)) return make_error(std::string(k_not_utf8_text));
    return content;
}

// Pieces are handed on before the rest has been read, so an error can follow after some were
// delivered. The view given to on_piece is valid only during the call, because the buffer is
// erased right after it.
Result<void> read_user_text_pieces(const std::string& path, const std::function<void(std::string_view)>& on_piece,
                                   const UserReadOptions& options) {
    Result<RegularFile> file = open_to_show(path, options.unreadable);
    if (!file) return file.error();
    std::string pending;
    bool valid = true;
    Result<void> read = read_regular_file(*file, options.max_bytes, [&](std::string_view chunk) {
        pending.append(chunk);
        // A character cut by the chunk's end waits in `pending` for the next chunk; checking it
        // now would reject valid text.
        const std::string_view whole(pending.data(), pending.size() - incomplete_tail(pending));
        valid = is_valid_utf8(whole);
        if (!valid) return false;
        on_piece(whole);
        pending.erase(0, whole.size());
        return true;
    });
    if (!read) return read;
    // Bytes still pending mean the file ends in the middle of a character.
    if (!valid || !pending.empty()) return system_error(EILSEQ);
    return Result<void>::success();
}

Result<TextPrefix> read_user_text_prefix(const std::string& path, size_t max_bytes, const CancelToken* cancel) {
    Result<RegularFile> file = open_to_show(path);
    if (!file) return file.error();
    TextPrefix prefix;
    // One byte past the limit tells whether the file goes on.
    const size_t wanted = max_bytes + 1;
    prefix.text.reserve(std::min(wanted, static_cast<size_t>(std::max<off_t>(file->info().st_size, 0)) + 1));
    bool cancelled = false;
    Result<void> read = read_regular_file(*file, SIZE_MAX, [&](std::string_view chunk) {
        if (cancel && cancel->is_cancelled()) {
            cancelled = true;
            return false;
        }
        // Takes no more than is still wanted: with max_bytes 10 and 8 bytes held, at most 3 of the
        // next chunk. Reaching 11 stops the read.
        prefix.text.append(chunk.substr(0, wanted - prefix.text.size()));
        return prefix.text.size() < wanted;
    });
    // Tested before the read's own result, since the callback ended the read; the text gathered so
    // far is dropped.
    if (cancelled) return system_error(ECANCELED);
    if (!read) return read.error();
    prefix.more = prefix.text.size() > max_bytes;
    prefix.text.resize(std::min(prefix.text.size(), max_bytes));
    // With max_bytes 4, "abc" followed by E2 82 AC is cut to "abc" and E2, and the tail of 1 goes
    // too, leaving "abc". A file that itself ends mid-character is not trimmed, and fails the
    // check below.
    if (prefix.more) prefix.text.resize(prefix.text.size() - incomplete_tail(prefix.text));
    if (!is_valid_utf8(prefix.text)) return system_error(EILSEQ);
    return prefix;
}

Result<void> replace_user_file(const std::string& path, std::string_view content) {
    if (holds_nul(path)) return system_error(EINVAL);
    // The rename goes to the end of the links, so a link at `path` stays a link and the file
    // behind it is replaced.
    Result<std::string> target = final_link_target(path);
    if (!target) return target.error();
    struct stat existing {};
    if (::lstat(target->c_str(), &existing) != 0) {
        if (errno != ENOENT) return system_error(errno);
        return replace_by_rename(folder_of(*target), *target, content, {});
    }
    // Asked before the open, since opening a device or a pipe can have effects of its own.
    if (Result<void> regular = require_regular(existing); !regular) return regular;
    // The rename would pass over permissions the file itself refuses.
    Descriptor probe(::open(target->c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (probe.get() < 0) return system_error(errno);
    // Looked at again through the descriptor, so the kind, bits and owner used below are those of
    // the file that was really opened.
    if (::fstat(probe.get(), &existing) != 0) return system_error(errno);
    if (Result<void> regular = require_regular(existing); !regular) return regular;
    (void)probe.close();
    return replace_by_rename(folder_of(*target), *target, content,
                             {.mode = existing.st_mode & 0777, .owner = Owner{existing.st_uid, existing.st_gid}});
}

Result<void> write_user_backup(const std::string& backup, std::string_view content, const std::string& source) {
    if (holds_nul(backup) || holds_nul(source)) return system_error(EINVAL);
    struct stat like {};
    // The bits come from the source, so a private file does not get a backup others can read. The
    // source must still exist; no owner is passed on.
    if (::stat(source.c_str(), &like) != 0) return system_error(errno);
    return replace_by_rename(folder_of(backup), backup, content, {.mode = like.st_mode & 0777});
}

Result<void> write_user_record(const std::string& path, std::string_view content, mode_t mode) {
    if (holds_nul(path)) return system_error(EINVAL);
    // An earlier record of ours keeps narrower bits; a link is not followed.
    struct stat earlier {};
    // The bits can shrink but not grow: 0644 asked over an earlier 0600 gives 0600. A link at the
    // path lends no bits and is itself replaced by the rename.
    if (::lstat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) mode &= earlier.st_mode & 0777;
    return replace_by_rename(folder_of(path), path, content, {.mode = mode});
}

Result<void> copy_user_file(const std::string& from, const std::string& to) {
    if (holds_nul(to)) return system_error(EINVAL);
    Result<RegularFile> source = open_regular_file(from);
    if (!source) return source.error();
    const mode_t mode = source->info().st_mode & 0777;
    // O_EXCL makes an existing `to` an error, returned before the cleanup below could unlink a
    // file that is not ours.
    Descriptor copy(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (copy.get() < 0) return system_error(errno);
    // The umask may have narrowed the bits given to open.
    Result<void> done = ::fchmod(copy.get(), mode) == 0 ? Result<void>::success() : Result<void>(system_error(errno));
    if (done) {
        Result<void> written = Result<void>::success();
        const Result<void> read = read_regular_file(*source, SIZE_MAX, [&](std::string_view chunk) {
            // The callback can answer only whether to go on, so a write error is kept outside it
            // and picked up once the read has stopped.
            written = write_all(copy.get(), chunk);
            return written.ok();
        });
        done = read ? written : read;
    }
    if (done && ::fsync(copy.get()) != 0) done = system_error(errno);
    if (Result<void> closed = copy.close(); done && !closed) done = closed;
    // A cut copy would pass for a whole backup.
    if (!done) ::unlink(to.c_str());
    return done;
}

Result<void> rename_no_replace(const std::string& from, const std::string& to) {
    if (holds_nul(from) || holds_nul(to)) return system_error(EINVAL);
    // The kernel checks and renames in one step, giving EEXIST when `to` is taken; a separate look
    // beforehand would leave time for another process to create it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return system_error(errno);
    return Result<void>::success();
}

} // namespace kelo
