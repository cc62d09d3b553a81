/*
 * Builds desktop entry text and files it under a temporary tree that the two XDG variables name
 * while the object lives.
 */
#include "support/xdg_data_tree.h"

namespace kelo::testing {

// m_root has to be declared before the two variables, since home_data() and system_data() read its
// path here.
XdgDataTree::XdgDataTree() : m_data_home("XDG_DATA_HOME", home_data()), m_data_dirs("XDG_DATA_DIRS", system_data()) {}

std::string XdgDataTree::add_entry(const std::string& data, std::string_view relative, std::string_view content) const {
    // `data` is one of the tree's two folders.
    const std::string within = data.substr(m_root.path().size() + 1);
    // `within` is the folder's name without the root and its slash, "home" or "system", because
    // write() takes a path relative to the root.
    return m_root.write(within + "/applications/" + std::string(relative), content);
}

std::string application_entry(std::string_view name, std::string_view more_lines) {
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n";
    entry += more_lines;
    return entry;
}

} // namespace kelo::testing
