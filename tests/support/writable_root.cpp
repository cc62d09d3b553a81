/*
 * Prepares the overlay's folders and proves the launcher works before handing it out. make() runs
 * launcher() once with /bin/true, so missing rights show up there as an error and not later as a
 * failure of the program under test. Each launched command sets up its own mounts over the same
 * layers, so files written by one run are there for the next.
 */
#include "support/writable_root.h"

#include "common/files.h"
#include "platform/process_run.h"

namespace kelo::testing {

namespace {

// $1 the layers' folder, $2 the program's folder, then the command.
constexpr char k_script[] = R"(set -e
layers=$1 program=$2
shift 2
mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$layers/root"
for folder in /proc /dev /sys /tmp "$program"; do mount --rbind "$folder" "$layers/root$folder"; done
exec chroot "$layers/root" "$@"
)";

} // namespace

Result<WritableRoot> WritableRoot::make(const std::string& folder) {
    // The kernel wants upper and work on one filesystem, which siblings in one folder give.
    for (const char* layer : {"upper", "work", "root"}) {
        if (Result<void> made = create_directories(join_path(folder, layer)); !made) return made.error();
    }
    WritableRoot root(folder);
    std::vector<std::string> probe = root.launcher();
    probe.push_back("/bin/true");
    Result<ProcessResult> run = run_process({.spawn = {.argv = probe}});
    if (!run) return run.error();
    if (!run->status.success()) {
        return make_error("no overlay of / in a mount namespace of our own: " + run->standard_error);
    }
    return root;
}

// The "sh" after the script fills $0, so m_folder lands in $1 and whatever the caller appends is
// left for "$@" after the shift.
std::vector<std::string> WritableRoot::launcher() const {
    // An overlay of "/" is refused inside a user namespace: it takes root.
    return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", k_script,
            "sh",               m_folder,  parent_path(KELO_BINARY)};
}

// Writes under the folders bound over the new root, such as /tmp, bypass the overlay and do not
// appear here.
std::string WritableRoot::written(const std::string& path) const { return join_path(join_path(m_folder, "upper"), path); }

} // namespace kelo::testing
