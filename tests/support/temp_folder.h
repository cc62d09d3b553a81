// A fresh folder under the test temporary folder (never under HOME) for file
// fixtures, removed with everything in it when the fixture ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::testing {

class TempFolder {
public:
    explicit TempFolder(std::string_view tag = "folder");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string at(std::string_view relative) const;
    // Writes a file (parents created) and returns its path.
    std::string write(std::string_view relative, std::string_view content = "") const;
    // Writes a file under its own name only, with no temporary name beside
    // it, for names at the length limit; the parent must exist.
    std::string write_in_place(std::string_view relative, std::string_view content) const;
    // The names in a folder (the fixture's own by default), sorted.
    std::vector<std::string> names(std::string_view relative = "") const;
    // Creates a folder and its parents and returns its path.
    std::string make_dir(std::string_view relative) const;
    // A symbolic link at `relative` holding `target` as given.
    void link(std::string_view relative, const std::string& target) const;

private:
    std::string m_path;
};

// The permission bits (with set-id and sticky bits) of what lies at `path`
// itself, a link not followed; none when nothing does.
std::optional<unsigned> permission_bits(const std::string& path);

} // namespace kelo::testing
