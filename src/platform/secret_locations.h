// Where secrets live on this machine: the user's key and credential folders
// under the home folder, the session's agent sockets and X cookie, Kelo's
// data folder with its keys, and every process's environment. A command
// that runs confined never sees them (platform/confinement), the exec
// policy asks for a command whose words name one, and Kelo's own readers
// (platform/user_files) refuse to show what lies there.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// What the places are found from, read from the environment in one place.
struct SecretPlaces {
    // HOME, else USERPROFILE (home_dir); none when neither is usable.
    std::optional<std::string> home{};
    // The data folder by HOME and the one by home_dir (the same folder in
    // every ordinary setup, then listed once).
    std::vector<std::string> data_folders{};
    // XDG_RUNTIME_DIR (the session bus, the keyring's and gpg-agent's
    // sockets), else /run/user/<uid>, when absolute.
    std::optional<std::string> runtime_folder{};
    // XAUTHORITY, when absolute: the cookie that lets a program into the
    // X server, and so type into any window.
    std::optional<std::string> x_authority{};
};

SecretPlaces secret_places();

// Under the home folder: .ssh, .gnupg, .aws, .azure, .config, .netrc, .env,
// .openclaw, Desktop/.env, Documents/.env, Downloads/.env, .Xauthority.
std::span<const std::string_view> secret_names_under_home();

// What a confined command does not see: each name under the home folder,
// the X cookie, the runtime folder and the data folders whole, as joined
// (not resolved).
std::vector<std::string> hidden_locations(const SecretPlaces& places);

// What Kelo's readers refuse: the same, but of the data folders only their
// settings files (memory, sessions and traces stay readable).
std::vector<std::string> unreadable_locations(const SecretPlaces& places);

// `path` is `location` or lies in it, by whole names ("/a/b" lies in "/a",
// "/ab" does not). Both are taken as written.
bool lies_within(std::string_view path, std::string_view location);

// A list of locations, each also with its links followed (resolved once).
class LocationSet {
public:
    explicit LocationSet(std::vector<std::string> locations);

    // `path` (relative ones against `folder`) is one of the locations or
    // lies in one, as written or with links followed.
    bool holds(const std::string& path, const std::string& folder = {}) const;

private:
    std::vector<std::string> m_locations;
};

// A process's environment as the proc file system shows it (/proc/<pid>/
// environ, a thread's too), through whatever name or mount reaches it.
bool is_process_environment(const std::string& path);

// unreadable_locations of this process, links followed. Resolving them
// costs a hundred system calls: a caller reading many files makes it once.
LocationSet unreadable_location_set();

// What Kelo's readers refuse to show: one of `unreadable` (this process's
// unreadable_location_set when none is given) or any process's environment,
// links followed.
bool is_secret_to_readers(const std::string& path, const LocationSet* unreadable = nullptr);

} // namespace kelo
