#include "support/xdg_data_tree.h"

#include <stdexcept>

#include "common/files.h"

namespace kelo::testing {

XdgDataTree::XdgDataTree()
    : m_root(make_temp_dir("xdg-data")),
      m_data_home("XDG_DATA_HOME", m_root + "/home"),
      m_data_dirs("XDG_DATA_DIRS", m_root + "/system") {}

XdgDataTree::~XdgDataTree() { remove_tree(m_root); }

std::string XdgDataTree::add_entry(const std::string& data, std::string_view relative, std::string_view content) const {
    const std::string path = join_path(data + "/applications", relative);
    if (!create_directories(parent_path(path))) throw std::runtime_error("cannot create folder for " + path);
    if (!write_file_atomic(path, content)) throw std::runtime_error("cannot write " + path);
    return path;
}

std::string application_entry(std::string_view name, std::string_view more_lines) {
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n";
    entry += more_lines;
    return entry;
}

} // namespace kelo::testing
