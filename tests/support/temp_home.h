// A fresh HOME folder for one test: HOME points at it, USERPROFILE is unset,
// and both are restored (and the folder removed) when the fixture ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return m_path; }
    // HOME + "/.kelo"
    std::string data_dir() const { return m_path + "/.kelo"; }
    // Writes a file under HOME (parents created) and returns its path.
    std::string write(std::string_view relative, std::string_view content) const;
    // The content of a file under HOME, or none.
    std::optional<std::string> read(std::string_view relative) const;

private:
    std::string m_path;
    std::optional<std::string> m_saved_home;
    std::optional<std::string> m_saved_user_profile;
};

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

// A fresh empty folder under the test temporary folder.
std::string make_temp_dir(std::string_view tag);
void remove_tree(const std::string& path);

} // namespace kelo::testing
