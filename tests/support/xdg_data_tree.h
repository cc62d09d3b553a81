// A private XDG data tree for one scope: XDG_DATA_HOME points at its "home"
// folder and XDG_DATA_DIRS at its "system" folder, so the desktop entries a
// test writes are the only applications there are. Both variables are
// restored and the tree removed when the scope ends.
#pragma once

#include <string>
#include <string_view>

#include "support/temp_folder.h"
#include "support/temp_home.h"

namespace kelo::testing {

class XdgDataTree {
public:
    XdgDataTree();

    std::string home_data() const { return m_root.at("home"); }
    std::string system_data() const { return m_root.at("system"); }
    // Writes `<data>/applications/<relative>` (parents created), where data is
    // home_data() or system_data(); returns its path.
    std::string add_entry(const std::string& data, std::string_view relative, std::string_view content) const;

private:
    // Removed after the variables are restored.
    TempFolder m_root{"xdg-data"};
    ScopedEnv m_data_home;
    ScopedEnv m_data_dirs;
};

// A minimal application entry of that name.
std::string application_entry(std::string_view name, std::string_view more_lines = "");

} // namespace kelo::testing
