// A folder of fake programs put first on PATH for one scope, so tests can
// stand in for xdg-open, gtk-launch, kill, node and the like with real child
// processes. PATH is restored and the folder removed when the scope ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::testing {

class FakePath {
public:
    FakePath();
    ~FakePath();
    FakePath(const FakePath&) = delete;
    FakePath& operator=(const FakePath&) = delete;

    const std::string& folder() const { return m_folder; }

    // Writes an executable `name` that runs `body` with /bin/sh; returns its path.
    std::string add(std::string_view name, std::string_view body);

    // A fake that records each call's arguments, then runs `body` (may be
    // empty, so it exits 0). Read them back with calls(name).
    std::string add_recorder(std::string_view name, std::string_view body = "");
    // The argument lists of every call of a recorder, in call order.
    std::vector<std::vector<std::string>> calls(std::string_view name) const;

private:
    std::string m_folder;
    std::optional<std::string> m_saved_path;
};

} // namespace kelo::testing
