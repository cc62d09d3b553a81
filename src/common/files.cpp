#include "common/files.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/descriptor_lock.h"
#include "common/line_splitter.h"
#include "common/text.h"
#include "common/write_all.h"

namespace kelo {

namespace {

Error errno_error(std::string_view who, const std::string& path) {
    return make_error(std::string(who) + ": " + path + ": " + std::strerror(errno));
}

Result<void> write_all(int fd, std::string_view content, const std::string& path) {
    Result<void> written = kelo::write_all(fd, content);
    if (!written) return make_error("write: " + path + ": " + written.error().text);
    return written;
}

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{
        .device = static_cast<uint64_t>(info.st_dev),
        .inode = static_cast<uint64_t>(info.st_ino),
        .size = static_cast<int64_t>(info.st_size),
        .modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
    };
}

Error read_error(const std::string& path, const Error& error) {
    return make_error("read: " + path + ": " + error.text);
}

// The content of `file` as ReadOptions say.
Result<std::string> read_content(const RegularFile& file, const std::string& path, const ReadOptions& options) {
    const auto size = static_cast<uint64_t>(std::max<off_t>(file.info().st_size, 0));
    // Begins one byte early, so a cut that falls on a line start keeps that line.
    const bool from_end = options.tail && size > options.max_bytes;
    const size_t wanted = from_end ? options.max_bytes + 1 : options.max_bytes;
    if (from_end && ::lseek(file.fd(), static_cast<off_t>(size - wanted), SEEK_SET) < 0) {
        return read_error(path, system_error(errno));
    }
    std::string content;
    // Growing the buffer chunk by chunk copies a large file several times.
    content.reserve(std::min<uint64_t>(size, wanted) + options.spare_capacity);
    const Result<void> read =
        read_regular_file(file, from_end ? SIZE_MAX : options.max_bytes, [&](std::string_view chunk) {
            if (!from_end) {
                content.append(chunk);
                return true;
            }
            // The file may have grown since its size was taken.
            content.append(chunk.substr(0, wanted - content.size()));
            return content.size() < wanted;
        });
    if (!read) return read_error(path, read.error());
    if (from_end) {
        const size_t feed = content.find('\n');
        content.erase(0, feed == std::string::npos ? content.size() : feed + 1);
    }
    return content;
}

// What closing the file would tell, while it stays open: a network share
// (and FUSE, which asks its server at every close) takes each write(2) and
// tells an error only at fsync(2) or close(2). A second descriptor is closed
// in the file's place, so the caller keeps its own, and its flock (which
// belongs to the open file, not to a descriptor), and can still undo what
// did not land. The error is the system's words.
Result<void> check_written(int fd, Flush flush) {
    if (flush == Flush::ToDisk && ::fsync(fd) != 0) return system_error(errno);
    const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (second < 0) return system_error(errno);
    if (::close(second) != 0) return system_error(errno);
    return Result<void>::success();
}

// The file a rewrite of `path` replaces: the target of the links at `path`.
// A link that leads nowhere or in a loop fails: replacing it would turn a
// file kept elsewhere into a stale copy.
Result<std::string> file_to_replace(const std::string& path) {
    Result<std::string> target = final_link_target(path);
    if (!target) return make_error("write: " + path + ": " + target.error().text);
    if (*target == path) return target;
    if (nothing_at(*target)) return make_error("write: " + path + ": a link to " + *target + ", which is not there");
    // A rename over a device, a FIFO or a folder a link leads to would put a
    // file in place of what is not ours (run as root, /dev/zero was one).
    struct stat info {};
    if (::stat(target->c_str(), &info) != 0) return errno_error("write", path);
    if (!S_ISREG(info.st_mode)) {
        return make_error("write: " + path + ": a link to " + *target + ", which is not a regular file");
    }
    return target;
}

} // namespace

Result<std::string> read_file(const std::string& path, const ReadOptions& options) {
    Result<RegularFile> file = open_regular_file(path);
    if (!file) return read_error(path, file.error());
    return read_content(*file, path, options);
}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FileHold::~FileHold() {
    if (m_fd >= 0) ::close(m_fd);
}

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool nothing_at(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

Result<void> read_lines(const std::string& path, size_t max_line_bytes,
                        const std::function<bool(const FileLine&)>& on_line) {
    Result<RegularFile> file = open_regular_file(path);
    if (!file) return read_error(path, file.error());
    LineSplitter lines({.max_line_bytes = max_line_bytes, .past_cap = PastCap::Skip});
    bool stopped = false;
    const LineSink give = [&](SplitLine& line) {
        if (!stopped) stopped = !on_line(line.too_long ? FileLine{.too_long = true} : FileLine{.text = line.text});
    };
    const Result<void> read = read_regular_file(*file, SIZE_MAX, [&](std::string_view chunk) {
        (void)lines.feed(chunk, give);
        return !stopped;
    });
    if (!read) return read_error(path, read.error());
    if (!stopped) lines.finish(give);
    return Result<void>::success();
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<void> create_directories(const std::string& path, mode_t mode) {
    if (path.empty() || is_directory(path)) return Result<void>::success();
    const std::string parent = parent_path(path);
    if (!parent.empty() && parent != path) {
        Result<void> made = create_directories(parent, mode);
        if (!made) return made;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno_error("mkdir", path);
    return Result<void>::success();
}

Result<void> write_file_atomic(const std::string& link_or_file, std::string_view content, const WriteOptions& options) {
    const std::string folder = parent_path(link_or_file);
    if (options.create_parents_mode && !folder.empty()) {
        Result<void> made = create_directories(folder, *options.create_parents_mode);
        if (!made) return made;
    }
    Result<std::string> target = file_to_replace(link_or_file);
    if (!target) return target.error();
    const std::string& path = *target;
    // Beside the file it replaces: a rename cannot leave its file system.
    const std::string temporary = temporary_file_path(path);
    // The rename puts a new inode in place: it takes the replaced file's bits.
    std::optional<mode_t> exact = options.mode;
    struct stat replaced {};
    if (::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
        exact = (replaced.st_mode & 0777) & options.mode.value_or(0777);
    }
    // What a killed writer left at the name goes first, so the file written
    // is a fresh one of this call's own (never a link or a hard link kept
    // from before).
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno_error("write", temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, exact.value_or(0666));
    if (fd < 0) return errno_error("write", temporary);
    // The umask may have narrowed the bits given to open.
    if (exact && ::fchmod(fd, *exact) != 0) {
        Error error = errno_error("chmod", temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    }
    Result<void> written = write_all(fd, content, temporary);
    if (written && ::fsync(fd) != 0) written = errno_error("fsync", temporary);
    if (written) {
        if (Result<void> landed = check_written(fd, Flush::ToSystem); !landed) {
            written = make_error("close: " + temporary + ": " + landed.error().text);
        }
    }
    FileHold hold(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        Error error = errno_error("rename", path);
        ::unlink(temporary.c_str());
        return error;
    }
    return Result<void>::success();
}

Result<std::string> set_file_aside(const std::string& path, size_t max_bytes) {
    // Names are made from the clock, which another process may read alike.
    constexpr int k_aside_attempts = 16;
    const auto failed = [&path](const std::string& why) { return make_error("set aside: " + path + ": " + why); };
    struct stat info {};
    const bool link = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    std::optional<std::string> copy;
    if (link) {
        Result<std::string> content = read_file(path, {.max_bytes = max_bytes});
        if (!content || ::stat(path.c_str(), &info) != 0) return failed(content ? std::strerror(errno) : content.error().text);
        copy = std::move(*content);
    }
    for (int attempt = 0; attempt < k_aside_attempts; ++attempt) {
        const std::string aside = path + ".bad-" + clock_id("");
        if (copy) {
            Result<bool> made = write_file_exclusive(aside, *copy, info.st_mode & 0777);
            if (!made) return failed(made.error().text);
            if (*made) return aside;
            continue;
        }
        // A hard link, unlike a rename, never replaces an earlier one.
        if (::link(path.c_str(), aside.c_str()) == 0) {
            if (::unlink(path.c_str()) == 0) return aside;
            return failed(std::strerror(errno));
        }
        if (errno != EEXIST) return failed(std::strerror(errno));
    }
    return failed(std::strerror(EEXIST));
}

std::string temporary_file_path(std::string_view path) {
    std::string temporary(path);
    temporary.append(".tmp");
    return temporary;
}

namespace {

// True when the file open on `fd` (for reading too) has content and its
// last byte is not a line feed: the next record must start with one.
bool needs_line_feed(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    char last = '\n';
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, info.st_size - 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

// Why an append failed; a short write has no errno of its own.
struct AppendProblem {
    AppendFailure failure;
    bool short_write = false;
};

// Appends each record, a line feed after each when `end_lines`; the first
// starts with one when the file ends in a cut line. Without the file's lock
// a record goes in one write(2), which keeps it whole against other
// appenders. Every record is tried; the first failure is the answer. What
// fsync or close then fail on is cut off whole: which records landed, the
// file system does not say.
std::optional<AppendProblem> append_records(const std::string& path, std::span<const std::string_view> records,
                                            bool end_lines, Flush flush) {
    // Read access too: the end of the file is looked at before the write.
    Result<RegularFile> file = open_regular_file(path, O_RDWR | O_CREAT | O_APPEND, 0644);
    if (!file) return AppendProblem{.failure = {.opening = true, .text = file.error().text}};
    const int fd = file->fd();
    // The lock keeps another appender from being killed between our look at
    // the end and our write, and from writing between our write and its
    // undoing; without it the record is still written, but never cut back.
    const bool locked = lock_descriptor(fd, path, k_file_lock_wait).ok();
    std::optional<AppendProblem> problem;
    std::string record;
    struct stat start {};
    const bool can_cut = locked && ::fstat(fd, &start) == 0;
    bool fresh_line = needs_line_feed(fd);
    for (std::string_view text : records) {
        record.clear();
        if (std::exchange(fresh_line, false)) record.push_back('\n');
        record.append(text);
        if (end_lines) record.push_back('\n');
        struct stat before {};
        if (locked && ::fstat(fd, &before) == 0) {
            // Under the lock the rest of a short write follows it directly,
            // and tells why it could not (a full disk takes what fits). What
            // went in is cut off again: a part of a record would pass for a
            // record cut by a kill, and a whole turn must not lose its end.
            const Result<void> written = kelo::write_all(fd, record);
            if (!written) (void)::ftruncate(fd, before.st_size);
            if (!written && !problem) problem = AppendProblem{.failure = {.opening = false, .text = written.error().text}};
            continue;
        }
        ssize_t n;
        do {
            n = ::write(fd, record.data(), record.size());
        } while (n < 0 && errno == EINTR);
        if (problem) continue;
        if (n < 0) problem = AppendProblem{.failure = {.opening = false, .text = system_error(errno).text}};
        else if (static_cast<size_t>(n) != record.size())
            problem = AppendProblem{.failure = {.opening = false, .text = system_error(EIO).text}, .short_write = true};
    }
    if (Result<void> landed = check_written(fd, flush); !landed) {
        if (can_cut) (void)::ftruncate(fd, start.st_size);
        if (!problem) problem = AppendProblem{.failure = {.opening = false, .text = landed.error().text}};
    }
    return problem;
}

} // namespace

Result<void> append_line(const std::string& path, std::string_view line, Flush flush) {
    const std::string record(line);
    return append_lines(path, std::span<const std::string>(&record, 1), flush);
}

Result<void> append_lines(const std::string& path, std::span<const std::string> lines, Flush flush) {
    const std::vector<std::string_view> records(lines.begin(), lines.end());
    const std::optional<AppendProblem> problem = append_records(path, records, true, flush);
    if (!problem) return Result<void>::success();
    if (problem->short_write) return make_error("append: " + path + ": short write");
    return make_error("append: " + path + ": " + problem->failure.text);
}

Result<void, AppendFailure> append_text(const std::string& path, std::string_view text) {
    const std::optional<AppendProblem> problem =
        append_records(path, std::span<const std::string_view>(&text, 1), false, Flush::ToSystem);
    if (problem) return problem->failure;
    return Result<void, AppendFailure>::success();
}

Result<void> write_new_file(const std::string& path, std::string_view content, mode_t mode, Flush flush) {
    Result<NewFile> file = NewFile::begin(path, mode);
    if (!file) return file.error();
    if (Result<void> exact = file->set_mode(mode); !exact) return exact;
    if (Result<void> written = file->write(content); !written) return written;
    const Result<bool> published = file->publish(path, flush);
    if (!published) return published.error();
    if (!*published) return make_error("write: " + path + ": " + system_error(EEXIST).text);
    return Result<void>::success();
}

Result<NewFile> NewFile::begin(const std::string& path, mode_t mode) {
    const std::string folder = parent_path(path);
    // A file without a name until it is whole: a writer killed before leaves
    // nothing behind.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return NewFile(fd, path, "");
    // Network shares and FUSE have no such files: one under the fixed name
    // beside the file instead, which a killed writer leaves and the next
    // takes away first.
    if (errno != EOPNOTSUPP && errno != EISDIR) return errno_error("write", path);
    std::string temporary = temporary_file_path(path);
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno_error("write", temporary);
    const int named = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (named < 0) return errno_error("write", temporary);
    return NewFile(named, temporary, temporary);
}

NewFile::NewFile(NewFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_name(std::move(other.m_name)),
      m_temporary(std::move(other.m_temporary)),
      m_buffer(std::move(other.m_buffer)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        drop();
        m_fd = std::exchange(other.m_fd, -1);
        m_name = std::move(other.m_name);
        m_temporary = std::move(other.m_temporary);
        m_buffer = std::move(other.m_buffer);
    }
    return *this;
}

NewFile::~NewFile() { drop(); }

void NewFile::drop() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

Result<void> NewFile::set_mode(mode_t mode) {
    if (::fchmod(m_fd, mode) != 0) return errno_error("chmod", m_name);
    return Result<void>::success();
}

Result<void> NewFile::write(std::string_view bytes) {
    // Many small pieces (a rollout copied line by line) go out in few writes.
    constexpr size_t k_buffered = 64 * 1024;
    m_buffer.append(bytes);
    if (m_buffer.size() < k_buffered) return Result<void>::success();
    return drain();
}

Result<void> NewFile::drain() {
    Result<void> written = write_all(m_fd, m_buffer, m_name);
    m_buffer.clear();
    return written;
}

Result<bool> NewFile::publish(const std::string& path, Flush flush) {
    Result<void> written = drain();
    // Before it takes the name: a file whose close would fail is no whole
    // file (and a file without a name goes with its last descriptor).
    if (written && flush == Flush::ToDisk && ::fsync(m_fd) != 0) written = errno_error("fsync", m_name);
    if (written) {
        if (Result<void> landed = check_written(m_fd, Flush::ToSystem); !landed) {
            written = make_error("close: " + m_name + ": " + landed.error().text);
        }
    }
    if (!written) {
        drop();
        return written.error();
    }
    // A link, unlike a rename, never replaces what is there. It is made to
    // the file this object wrote, whatever its name leads to by now (a file
    // another writer's name no longer holds cannot be linked: that fails).
    const std::string own = "/proc/self/fd/" + std::to_string(m_fd);
    const bool linked = ::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int link_errno = errno;
    drop();
    if (linked) return true;
    if (link_errno == EEXIST) return false;
    errno = link_errno;
    return errno_error("link", path);
}

Result<bool> write_file_exclusive(const std::string& path, std::string_view content, mode_t mode, Flush flush) {
    Result<NewFile> file = NewFile::begin(path, mode);
    if (!file) return file.error();
    if (Result<void> written = file->write(content); !written) return written.error();
    return file->publish(path, flush);
}

namespace {

Result<std::string> read_link(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return system_error(errno);
    if (static_cast<size_t>(length) >= target.size()) return system_error(ENAMETOOLONG);
    target.resize(static_cast<size_t>(length));
    return target;
}

} // namespace

Result<std::string> final_link_target(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < k_link_hops; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return system_error(errno);
        }
        if (!S_ISLNK(info.st_mode)) return current;
        Result<std::string> target = read_link(current);
        if (!target) return target.error();
        if (target->starts_with('/')) {
            current = std::move(*target);
        } else {
            const std::string folder = parent_path(current);
            current = join_path(folder.empty() ? "." : folder, *target);
        }
    }
    return system_error(ELOOP);
}

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    while (!out.empty() && out.back() == '/' && out.size() > 1) out.pop_back();
    size_t start = 0;
    while (start < name.size() && name[start] == '/') ++start;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name.substr(start));
    return out;
}

std::string parent_path(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string base_name(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(slash + 1));
}

} // namespace kelo
