/*
 * Turns SpawnOptions into a running child through posix_spawn. spawn_child builds the child's
 * environment first, because the program is looked up in that environment's PATH; then it wires
 * the standard streams, closes every descriptor above them and sets the group or session and the
 * signal state. find_program uses the same environment and lookup without starting anything. The
 * pid handed back is the caller's to reap, and reap turns the raw wait status into an ExitStatus.
 */
#include "platform/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace kelo {

namespace {

std::vector<std::string> build_environment(const SpawnOptions& options) {
    std::vector<std::string> entries;
    if (options.environment_base == EnvironmentBase::Inherit) entries = own_environment();
    for (const EnvironmentChange& change : options.environment) {
        const std::string prefix = change.name + "=";
        // The "=" in the prefix keeps longer names out: a change to PATH leaves "PATHS=x" alone.
        // Earlier entries of the name all go, so the last change to a name wins.
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (change.value) entries.push_back(prefix + *change.value);
    }
    return entries;
}

std::optional<std::string> find_variable(const std::vector<std::string>& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        // For PATH, "PATH=/bin" gives "/bin", "PATH=" gives an empty string that still counts as
        // set, and "PATHS=x" fails on its fifth character.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// The program to execute, searched as execvp does but in the child's PATH,
// since that is the PATH its callers mean (e.g. a node folder put in front).
Result<std::string> resolve_program(const std::string& name, const std::vector<std::string>& environment,
                                    const std::string& working_folder) {
    if (name.empty()) return system_error(ENOENT);
    // Not checked here: find_program returns such a name even when no file is there, and
    // spawn_child learns of it from posix_spawn.
    if (name.find('/') != std::string::npos) return name;
    const std::string search = find_variable(environment, "PATH").value_or("/bin:/usr/bin");
    bool denied = false;
    size_t start = 0;
    // The <= lets an empty last entry count: "/bin:" has size 5, so after "/bin" start is 5 and
    // the current folder is tried too. An empty PATH tries only that folder.
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        // An empty entry means the current folder.
        const std::string candidate = (end > start ? search.substr(start, end - start) : std::string(".")) + "/" + name;
        start = end + 1;
        // A relative entry names a folder below where the child starts.
        const std::string checked =
            candidate.front() != '/' && !working_folder.empty() ? working_folder + "/" + candidate : candidate;
        struct stat info {};
        if (::stat(checked.c_str(), &info) != 0) {
            // Remembered, not returned: a later folder may still hold the program.
            if (errno == EACCES) denied = true;
            continue;
        }
        // The path without the working folder is returned, as the child changes there before the
        // exec. With the folder "w" and a PATH of "bin", "w/bin/x" is checked and "bin/x" is run.
        if (S_ISREG(info.st_mode) && ::access(checked.c_str(), X_OK) == 0) return candidate;
        denied = true;
    }
    return system_error(denied ? EACCES : ENOENT);
}

ExitStatus exit_status_from(int raw) {
    if (WIFSIGNALED(raw)) return ExitStatus{ExitKind::Signalled, WTERMSIG(raw)};
    return ExitStatus{ExitKind::Exited, WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

// Owns the two posix_spawn objects, so every early return of spawn_child destroys them; a copy
// would destroy them twice.
class SpawnActions {
public:
    SpawnActions() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

} // namespace

// A negative in, out or err means /dev/null. The descriptors passed stay open in this process, and
// closing them is up to the caller.
Result<pid_t> spawn_child(const SpawnOptions& options, int in, int out, int err, Grouping grouping) {
    if (options.argv.empty()) return make_error("process: no program given");
    const std::vector<std::string> environment = build_environment(options);
    // A NUL would silently cut an argument short; refuse instead.
    const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (std::any_of(options.argv.begin(), options.argv.end(), has_nul) ||
        std::any_of(environment.begin(), environment.end(), has_nul) || has_nul(options.working_folder)) {
        return system_error(EINVAL);
    }
    Result<std::string> program = resolve_program(options.argv[0], environment, options.working_folder);
    if (!program) return program.error();

    SpawnActions spawn;
    // The posix_spawn functions return their error number instead of setting errno. The first
    // failure is kept here and the later steps are skipped.
    int failed = 0;
    const auto wire = [&](int child_end, int target, int null_flags) {
        if (failed) return;
        if (child_end >= 0) {
            failed = posix_spawn_file_actions_adddup2(&spawn.m_actions, child_end, target);
        } else {
            failed = posix_spawn_file_actions_addopen(&spawn.m_actions, target, "/dev/null", null_flags, 0);
        }
    };
    // The child performs these actions in the order they are added, so the closing of descriptors
    // from 3 up must come after the dup2 steps that still need the pipe ends.
    wire(in, 0, O_RDONLY);
    wire(out, 1, O_WRONLY);
    wire(err, 2, O_WRONLY);
    // pipe2(O_CLOEXEC) guards our own descriptors; this also keeps out any
    // a library opened without it.
    if (!failed) failed = posix_spawn_file_actions_addclosefrom_np(&spawn.m_actions, 3);
    if (!failed && !options.working_folder.empty()) {
        failed = posix_spawn_file_actions_addchdir_np(&spawn.m_actions, options.working_folder.c_str());
    }
    if (failed) return system_error(failed);

    // A signal mask survives exec; without an empty one the child would inherit whatever this
    // thread blocks.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    // Ignored signals stay ignored across exec, so a child of a process that ignores SIGPIPE would
    // ignore it too.
    for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) {
        sigaddset(&default_signals, signal_number);
    }
    // A session leader leads its own group already; setpgid would fail on it.
    const short group_flag = grouping == Grouping::OwnSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&spawn.m_attributes, group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // 0 makes the child's own pid its group id, which kill(-pid) in run_process relies on.
    posix_spawnattr_setpgroup(&spawn.m_attributes, 0);
    posix_spawnattr_setsigmask(&spawn.m_attributes, &no_signals);
    posix_spawnattr_setsigdefault(&spawn.m_attributes, &default_signals);

    // These pointers lead into options.argv and environment, which must stay unchanged until
    // posix_spawn returns. The first argument stays as the caller gave it, even when the program
    // was found through PATH.
    std::vector<char*> arguments;
    for (const std::string& argument : options.argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& entry : environment) variables.push_back(const_cast<char*>(entry.c_str()));
    variables.push_back(nullptr);

    pid_t pid = -1;
    const int status =
        posix_spawn(&pid, program->c_str(), &spawn.m_actions, &spawn.m_attributes, arguments.data(), variables.data());
    // A failed exec is reported here as well, and then there is no child to reap.
    if (status != 0) return system_error(status);
    return pid;
}

ExitStatus reap(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        // -1 lies outside the 0 to 255 of a real exit code, so success() is false when no status
        // could be had.
        if (errno != EINTR) return ExitStatus{ExitKind::Exited, -1};
    }
    return exit_status_from(raw);
}

std::vector<std::string> own_environment() {
    std::vector<std::string> entries;
    // environ itself can be null, for instance after clearenv().
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

Result<std::string> find_program(const SpawnOptions& options) {
    if (options.argv.empty()) return system_error(ENOENT);
    // A program found through a relative PATH entry comes back relative to the child's working
    // folder, not to ours.
    return resolve_program(options.argv[0], build_environment(options), options.working_folder);
}

} // namespace kelo
