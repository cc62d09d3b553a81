#include "platform/leftover_temp_files.h"

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <csignal>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/paths.h"
#include "platform/process_start.h"

namespace kelo {

namespace {

// Where write_file_atomic puts files in a data folder: the folder itself,
// the session store and the task state.
constexpr std::string_view k_written_folders[] = {"", "sessions", "tasks", "tasks/archive"};

constexpr std::string_view k_marks_folder = "writers";

// The data folders this process may write in, and the marks it left there
// (taken away by release_writer_marks).
struct Marks {
    std::mutex mutex;
    std::vector<std::string> folders;
    std::vector<std::string> own;
};

Marks& marks() {
    // Never destroyed: a thread may still write while the process ends.
    static Marks* all = new Marks;
    return *all;
}

// "<pid>-<start>": a pid alone would pass for a later process that got it.
std::string mark_name(pid_t pid, uint64_t start_ticks) { return std::to_string(pid) + "-" + std::to_string(start_ticks); }

std::string own_mark_in(const std::string& folder) {
    return join_path(join_path(folder, k_marks_folder), mark_name(::getpid(), own_process_start_ticks()));
}

// Whether the mark's writer still runs; none for a name that is no mark.
// An earlier edition's mark names the pid alone, which may since be another
// process's: kept while one runs.
std::optional<bool> writer_runs(std::string_view name) {
    const size_t dash = name.find('-');
    const std::optional<uint64_t> pid = parse_decimal(name.substr(0, dash));
    if (!pid) return std::nullopt;
    if (*pid == 0 || *pid > INT32_MAX) return false;
    if (dash == std::string_view::npos) {
        return static_cast<pid_t>(*pid) != ::getpid() && process_exists(static_cast<pid_t>(*pid));
    }
    const std::optional<uint64_t> ticks = parse_decimal(name.substr(dash + 1));
    if (!ticks) return std::nullopt;
    const std::optional<ProcessStart> start = process_start(static_cast<pid_t>(*pid));
    return start && !start->ended && start->ticks == *ticks;
}

// Before this process's first temporary file in a data folder: its mark.
void mark_before_writing(const std::string& folder) {
    Marks& all = marks();
    std::lock_guard lock(all.mutex);
    for (const std::string& data : all.folders) {
        if (folder != data && folder.rfind(data + "/", 0) != 0) continue;
        const std::string own = own_mark_in(data);
        if (std::find(all.own.begin(), all.own.end(), own) != all.own.end()) return;
        // Without a mark the next start looks anyway, so a failure here costs only time.
        const std::string marks_folder = join_path(data, k_marks_folder);
        if (::mkdir(marks_folder.c_str(), 0700) != 0 && errno != EEXIST) return;
        const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        ::close(fd);
        all.own.push_back(own);
        return;
    }
}

// Closes a listing on every path out.
struct Listing {
    DIR* folder = nullptr;
    explicit Listing(const std::string& path) : folder(::opendir(path.c_str())) {}
    ~Listing() {
        if (folder) ::closedir(folder);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
};

bool is_regular_entry(DIR* folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
    // Some file systems do not tell the type in the listing.
    struct stat info {};
    return ::fstatat(::dirfd(folder), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

bool is_link_entry(DIR* folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_LNK;
    struct stat info {};
    return ::fstatat(::dirfd(folder), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// In `path`, the temporary files of gone writers; with `only_of`, only
// those made for the file of that name.
size_t remove_in(const std::string& path, std::optional<std::string_view> only_of = std::nullopt);

// A data file that links to a file elsewhere is rewritten beside its
// target, so what a killed writer left lies there, under the target's name.
// Nothing else in that folder is touched.
size_t remove_beside_target(const std::string& link) {
    const Result<std::string> target = final_link_target(link);
    struct stat info {};
    if (!target || ::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    const std::string folder = parent_path(*target);
    return remove_in(folder.empty() ? "." : folder, base_name(*target));
}

size_t remove_in(const std::string& path, std::optional<std::string_view> only_of) {
    Listing listing(path);
    if (!listing.folder) return 0;
    size_t removed = 0;
    std::vector<std::string> links;
    while (const dirent* entry = ::readdir(listing.folder)) {
        const std::string_view name = entry->d_name;
        // The name first: only the atomic writer's temporary names can be litter.
        const std::optional<pid_t> writer = atomic_temp_writer(name);
        if (!writer) {
            if (!only_of && is_link_entry(listing.folder, *entry)) links.push_back(join_path(path, name));
            continue;
        }
        if (only_of && atomic_temp_target(name) != *only_of) continue;
        if (!is_regular_entry(listing.folder, *entry) || process_exists(*writer)) continue;
        if (::unlinkat(::dirfd(listing.folder), entry->d_name, 0) == 0) ++removed;
    }
    for (const std::string& link : links) removed += remove_beside_target(link);
    return removed;
}

// The marks of writers that are gone, or none when the marks' folder is
// missing (every writer may have left files then).
std::optional<std::vector<std::string>> gone_writers_marks(const std::string& marks) {
    Listing listing(marks);
    if (!listing.folder) return std::nullopt;
    std::vector<std::string> gone;
    while (const dirent* entry = ::readdir(listing.folder)) {
        const std::string_view name = entry->d_name;
        const std::optional<bool> runs = writer_runs(name);
        if (!runs || *runs) continue;
        gone.push_back(join_path(marks, name));
    }
    return gone;
}

// True when it looked.
bool sweep_data_folder(const std::string& folder) {
    if (!is_directory(folder)) return false;
    const std::string marks_folder = join_path(folder, k_marks_folder);
    const std::optional<std::vector<std::string>> gone = gone_writers_marks(marks_folder);
    if (gone && gone->empty()) return false;
    (void)remove_leftover_temp_files(folder);
    // Only once their files are gone: a start killed before this looks again.
    if (gone) {
        for (const std::string& mark : *gone) ::unlink(mark.c_str());
    } else {
        // From now on the marks tell when to look.
        (void)::mkdir(marks_folder.c_str(), 0700);
    }
    return true;
}

} // namespace

bool process_exists(pid_t pid) {
    // EPERM: it exists but belongs to someone else.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

size_t remove_leftover_temp_files(const std::string& folder) {
    size_t removed = 0;
    for (std::string_view sub : k_written_folders) removed += remove_in(sub.empty() ? folder : join_path(folder, sub));
    return removed;
}

bool remove_leftover_temp_files_in_data_folders() {
    const std::string data = data_dir();
    const std::string settings = settings_data_dir();
    {
        Marks& all = marks();
        std::lock_guard lock(all.mutex);
        all.folders = {data};
        if (settings != data) all.folders.push_back(settings);
    }
    set_temporary_file_observer(mark_before_writing);
    const bool looked = sweep_data_folder(data);
    if (settings != data) (void)sweep_data_folder(settings);
    return looked;
}

void release_writer_marks() {
    Marks& all = marks();
    std::lock_guard lock(all.mutex);
    for (const std::string& mark : all.own) ::unlink(mark.c_str());
    all.own.clear();
}

} // namespace kelo
