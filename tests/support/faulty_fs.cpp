/*
 * Serves a folder through FUSE from a thread of this process, passing operations on to the folder
 * beneath unless an armed fault strikes them. mount_over() opens the folder before it mounts over
 * it, and the handlers resolve paths against that descriptor, which still reaches the covered
 * files. Between open and release, the FUSE file handle carries the descriptor or DIR pointer. The
 * test arms faults while the loop thread matches them, so a mutex guards the list and its counts.
 * The destructor ends the loop before it frees what the handlers use.
 */
#include "support/faulty_fs.h"

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "support/mount_namespace.h"

namespace kelo::testing {

// Shared by the owning object and the handlers, which receive it as FUSE's private data, so it
// must outlive the loop thread.
struct FaultyFs::State {
    // The folder beneath the mount: every path is opened relative to it.
    int base = -1;
    std::string folder;
    struct fuse* fuse = nullptr;

    struct Armed {
        FsFault fault;
        int strikes = 0;
        bool active = true;
    };
    mutable std::mutex mutex;
    // Entries are appended and switched off but never erased, so an index from add() still works
    // in strikes() after clear().
    std::vector<Armed> faults;

    // The effect of the first fault that strikes this operation, if any.
    std::optional<FaultEffect> strike(FsOperation operation, const char* path, const char* other = nullptr) {
        std::lock_guard lock(mutex);
        // The earliest added match wins and is the only one counted. With times = 2, the first two
        // matches raise strikes to 2; the third passes over this fault and may reach a later one.
        for (Armed& armed : faults) {
            if (!armed.active || armed.fault.operation != operation) continue;
            if (armed.fault.times && armed.strikes >= *armed.fault.times) continue;
            // An empty path_part is found in every name, so such a fault matches any path; `other`
            // is null except for renames.
            const auto holds = [&](const char* name) {
                return name != nullptr && std::string_view(name).find(armed.fault.path_part) != std::string_view::npos;
            };
            if (!holds(path) && !holds(other)) continue;
            ++armed.strikes;
            return armed.fault.effect;
        }
        return std::nullopt;
    }
};

namespace {

using State = FaultyFs::State;

// The context is valid only while a handler runs, on the thread that runs it.
State& state() { return *static_cast<State*>(fuse_get_context()->private_data); }

// FUSE names files from the mount's root, "/" itself included.
const char* below(const char* path) { return path[0] == '/' && path[1] != '\0' ? path + 1 : "."; }

// Turns a system call's result into what FUSE expects, 0 or a negated errno. Pass the call itself,
// so that nothing can change errno in between.
int result_of(int value) { return value < 0 ? -errno : 0; }

void* start(struct fuse_conn_info*, struct fuse_config* config) {
    // Every lookup, attribute, read and write reaches the file system.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // Reads and writes bypass the page cache, so a second read of the same bytes reaches
    // read_file() again and can be struck.
    config->direct_io = 1;
    config->use_ino = 1;
    // Else a file deleted while open would be renamed to .fuse_hidden*;
    // operations on it then get no path (and no fault strikes them).
    config->hard_remove = 1;
    // What init returns becomes the private data of later calls, so the State has to be handed on.
    return fuse_get_context()->private_data;
}

int get_attributes(const char* path, struct stat* info, struct fuse_file_info* file) {
    // The open descriptor still works once the file has been renamed or deleted, when the path
    // would not.
    if (file) return result_of(::fstat(static_cast<int>(file->fh), info));
    return result_of(::fstatat(state().base, below(path), info, AT_SYMLINK_NOFOLLOW));
}

int read_link(const char* path, char* buffer, size_t size) {
    // readlinkat() adds no terminator, so one byte is kept for it. A target that is too long is
    // cut: with size 5, "abcdef" comes back as "abcd".
    const ssize_t length = ::readlinkat(state().base, below(path), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

int make_folder(const char* path, mode_t mode) { return result_of(::mkdirat(state().base, below(path), mode)); }
int remove_file(const char* path) { return result_of(::unlinkat(state().base, below(path), 0)); }
int remove_folder(const char* path) { return result_of(::unlinkat(state().base, below(path), AT_REMOVEDIR)); }
int make_symlink(const char* target, const char* path) {
    return result_of(::symlinkat(target, state().base, below(path)));
}
int make_link(const char* from, const char* to) {
    return result_of(::linkat(state().base, below(from), state().base, below(to), 0));
}

int rename_file(const char* from, const char* to, unsigned int flags) {
    // Struck before anything is renamed, so both names stay as they were. The effect is not looked
    // at: here Lose fails with EIO as well.
    if (state().strike(FsOperation::Rename, from, to)) return -EIO;
    return result_of(::renameat2(state().base, below(from), state().base, below(to), flags));
}

int change_mode(const char* path, mode_t mode, struct fuse_file_info* file) {
    if (file) return result_of(::fchmod(static_cast<int>(file->fh), mode));
    return result_of(::fchmodat(state().base, below(path), mode, 0));
}

int change_owner(const char* path, uid_t user, gid_t group, struct fuse_file_info* file) {
    if (file) return result_of(::fchown(static_cast<int>(file->fh), user, group));
    return result_of(::fchownat(state().base, below(path), user, group, AT_SYMLINK_NOFOLLOW));
}

int truncate_file(const char* path, off_t size, struct fuse_file_info* file) {
    if (file) return result_of(::ftruncate(static_cast<int>(file->fh), size));
    const int fd = ::openat(state().base, below(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    // Taken before the close, which could overwrite errno.
    const int result = result_of(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

int set_times(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
    if (file) return result_of(::futimens(static_cast<int>(file->fh), times));
    return result_of(::utimensat(state().base, below(path), times, AT_SYMLINK_NOFOLLOW));
}

int open_file(const char* path, struct fuse_file_info* file) {
    // Close-on-exec keeps the programs a test starts from inheriting descriptors of the folder
    // beneath.
    const int fd = ::openat(state().base, below(path), file->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int create_file(const char* path, mode_t mode, struct fuse_file_info* file) {
    const int fd = ::openat(state().base, below(path), file->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    if (state().strike(FsOperation::Read, path)) return -EIO;
    const ssize_t count = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int write_file(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    if (const std::optional<FaultEffect> effect = state().strike(FsOperation::Write, path)) {
        // For Lose, a write of 4096 bytes answers 4096 and the file beneath stays unchanged.
        return *effect == FaultEffect::Lose ? static_cast<int>(size) : -EIO;
    }
    // A file opened to append appends whatever the offset says.
    const ssize_t count = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return count < 0 ? -errno : static_cast<int>(count);
}

int file_system_status(const char*, struct statvfs* status) { return result_of(::fstatvfs(state().base, status)); }

// Can come several times for one open, once for each close of a duplicated descriptor. It
// therefore closes a duplicate and leaves the handle open for release_file().
int flush_file(const char* path, struct fuse_file_info* file) {
    if (state().strike(FsOperation::Flush, path)) return -EIO;
    // What the folder beneath would tell at this close.
    return result_of(::close(::dup(static_cast<int>(file->fh))));
}

int release_file(const char*, struct fuse_file_info* file) {
    ::close(static_cast<int>(file->fh));
    return 0;
}

int sync_file(const char* path, int data_only, struct fuse_file_info* file) {
    if (state().strike(FsOperation::Fsync, path)) return -EIO;
    const int fd = static_cast<int>(file->fh);
    return result_of(data_only ? ::fdatasync(fd) : ::fsync(fd));
}

int open_folder(const char* path, struct fuse_file_info* file) {
    const int fd = ::openat(state().base, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        // On failure the descriptor is still ours to close, and close() could overwrite errno. On
        // success the DIR owns it, and closedir() closes both.
        const int error = errno;
        ::close(fd);
        return -error;
    }
    file->fh = reinterpret_cast<uint64_t>(folder);
    return 0;
}

int read_folder(const char*, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info* file,
                enum fuse_readdir_flags) {
    DIR* folder = reinterpret_cast<DIR*>(file->fh);
    ::rewinddir(folder);
    while (const struct dirent* entry = ::readdir(folder)) {
        // Offset 0 makes libfuse collect the whole listing and serve later parts itself, so the
        // handler ignores the offset it is given and starts from the beginning.
        if (fill(buffer, entry->d_name, nullptr, 0, static_cast<enum fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
}

int release_folder(const char*, struct fuse_file_info* file) {
    ::closedir(reinterpret_cast<DIR*>(file->fh));
    return 0;
}

int check_access(const char* path, int mask) { return result_of(::faccessat(state().base, below(path), mask, 0)); }

struct fuse_operations passthrough_operations() {
    struct fuse_operations operations {};
    operations.init = start;
    operations.getattr = get_attributes;
    operations.readlink = read_link;
    operations.mkdir = make_folder;
    operations.unlink = remove_file;
    operations.rmdir = remove_folder;
    operations.symlink = make_symlink;
    operations.rename = rename_file;
    operations.link = make_link;
    operations.chmod = change_mode;
    operations.chown = change_owner;
    operations.truncate = truncate_file;
    operations.utimens = set_times;
    operations.open = open_file;
    operations.create = create_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.statfs = file_system_status;
    operations.flush = flush_file;
    operations.release = release_file;
    operations.fsync = sync_file;
    operations.opendir = open_folder;
    operations.readdir = read_folder;
    operations.releasedir = release_folder;
    operations.access = check_access;
    return operations;
}

} // namespace

Result<std::unique_ptr<FaultyFs>> FaultyFs::mount_over(const std::string& folder) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return make_error(std::string("/dev/fuse: ") + std::strerror(errno));
    // Has to precede the mount, which would otherwise appear in the namespace the process shares
    // with others.
    if (Result<void> own = own_mount_namespace(); !own) return own.error();
    if (Result<void> made = create_directories(folder); !made) return made.error();
    // From here on an early return runs the destructor, which undoes only what has been set up.
    std::unique_ptr<FaultyFs> fs(new FaultyFs());
    fs->m_state = std::make_unique<State>();
    State& state = *fs->m_state;
    state.folder = folder;
    // Opened before the mount, because afterwards the same path leads into FUSE and the handlers
    // would call themselves. O_PATH is enough for a descriptor that serves as a base for the *at
    // calls.
    state.base = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (state.base < 0) return make_error(folder + ": " + std::strerror(errno));

    const struct fuse_operations operations = passthrough_operations();
    char program[] = "kelo-faulty-fs";
    char option[] = "-o";
    char options[] = "fsname=kelo-faulty-fs,subtype=faulty";
    char* argv[] = {program, option, options, nullptr};
    struct fuse_args arguments = FUSE_ARGS_INIT(3, argv);
    state.fuse = fuse_new(&arguments, &operations, sizeof operations, &state);
    fuse_opt_free_args(&arguments);
    if (!state.fuse) return make_error("fuse_new failed (its reason is on standard error)");
    if (fuse_mount(state.fuse, folder.c_str()) != 0) {
        fuse_destroy(state.fuse);
        // Cleared so that the destructor does not destroy it a second time.
        state.fuse = nullptr;
        return make_error("cannot mount FUSE on " + folder + " (the reason is on standard error)");
    }
    // fuse_loop() handles one request at a time, so handlers never overlap. The captured reference
    // stays valid after the return, as the State lives on the heap.
    fs->m_loop = std::thread([&state] { (void)fuse_loop(state.fuse); });
    return fs;
}

FaultyFs::~FaultyFs() {
    if (!m_state) return;
    State& state = *m_state;
    if (state.fuse) {
        // Only sets a flag that the loop checks between requests; a loop blocked waiting for one
        // is woken by the unmounts below.
        fuse_exit(state.fuse);
        // A forced unmount aborts the connection, so the loop's wait for the
        // next request ends even while a file on it is still open somewhere.
        (void)::umount2(state.folder.c_str(), MNT_FORCE);
        (void)::umount2(state.folder.c_str(), MNT_DETACH);
        // Joined before fuse_destroy(), since the loop uses the fuse object until it returns.
        if (m_loop.joinable()) m_loop.join();
        fuse_unmount(state.fuse);
        fuse_destroy(state.fuse);
    }
    // Closed after the join, as handlers resolve paths against it until then.
    if (state.base >= 0) ::close(state.base);
}

size_t FaultyFs::add(FsFault fault) {
    std::lock_guard lock(m_state->mutex);
    m_state->faults.push_back({std::move(fault)});
    return m_state->faults.size() - 1;
}

void FaultyFs::clear() {
    std::lock_guard lock(m_state->mutex);
    for (State::Armed& armed : m_state->faults) armed.active = false;
}

int FaultyFs::strikes(size_t fault) const {
    std::lock_guard lock(m_state->mutex);
    // An index that add() never returned counts as 0 strikes.
    return fault < m_state->faults.size() ? m_state->faults[fault].strikes : 0;
}

} // namespace kelo::testing
