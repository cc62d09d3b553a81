/*
 * Checks which folders are searched for desktop entries and which entry an application's name
 * leads to. The folder rules are tested on plain values; the lookup runs on a real tree with a
 * home and a system part, where an earlier folder takes precedence over a later one. The result is
 * an entry's id, or nothing when no visible application matches.
 */
#include "platform/desktop_entries.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/xdg_data_tree.h"

namespace kelo {
namespace {

TEST(ApplicationFolders, FollowTheXdgBaseDirectoryRules) {
    struct Case {
        const char* desc;
        // A field left out of a case stands for a variable that is not set, which the cases tell
        // apart from one set to an empty text, though both end in the defaults.
        XdgDataVariables variables;
        std::vector<std::string> folders;
    };
    const std::vector<std::string> system = {"/usr/local/share/applications", "/usr/share/applications"};
    // The home's data folder comes before the system ones, and that order decides which entry wins
    // later on. In "/a::rel:/b" the empty and the relative part are dropped and /a and /b remain;
    // the slash at the end of "/b/" is not doubled.
    const Case cases[] = {
        {"defaults under HOME", {.home = "/h"},
         {"/h/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"both set", {.home = "/h", .data_home = "/d", .data_dirs = "/a:/b/"},
         {"/d/applications", "/a/applications", "/b/applications"}},
        {"empty values take the defaults", {.home = "/h", .data_home = "", .data_dirs = ""},
         {"/h/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"relative paths count as none", {.home = "/h", .data_home = "data", .data_dirs = "/a::rel:/b"},
         {"/h/.local/share/applications", "/a/applications", "/b/applications"}},
        {"no home: the system folders alone", {}, system},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(application_folders(c.variables), c.folders);
    }
}

// Fills the tree with one entry for each rule of the lookup: names that are generic, localized or
// escaped, entries that must not be offered, and ids that occur in both the home and the system
// folder.
class FindApplicationEntry : public ::testing::Test {
protected:
    FindApplicationEntry() {
        const std::string home = m_tree.home_data();
        const std::string system = m_tree.system_data();
        m_tree.add_entry(home, "code.desktop", testing::application_entry("Visual Studio Code", "GenericName=Code Editor\n"));
        m_tree.add_entry(system, "org.gnome.Maps.desktop", testing::application_entry("Maps", "Name[zh_CN]=地图\n"));
        m_tree.add_entry(system, "wechat.desktop", testing::application_entry("WeChat", "Name[zh]=微信\n"));
        // The id of an entry in a subfolder joins the parts with a dash, so this one is found as
        // kde-konsole.desktop.
        m_tree.add_entry(system, "kde/konsole.desktop", testing::application_entry("Konsole"));
        m_tree.add_entry(system, "my-tool.desktop", testing::application_entry("Tool"));
        // The C++ literal puts a backslash and an s in the file, which is how desktop entries
        // write a space, so the name reads "Two Words".
        m_tree.add_entry(system, "spaced.desktop", testing::application_entry("Two\\sWords"));
        m_tree.add_entry(system, "secret.desktop", testing::application_entry("Secret", "Hidden=true\n"));
        m_tree.add_entry(system, "helper.desktop", testing::application_entry("Helper", "NoDisplay=true\n"));
        m_tree.add_entry(system, "docs.desktop", "[Desktop Entry]\nType=Link\nName=Docs\nURL=https://example.com/\n");
        // The second group has a Name of its own. It belongs to an action, so a search for "New
        // Window" must find nothing.
        m_tree.add_entry(system, "browser.desktop",
                         testing::application_entry("Browser", "\n[Desktop Action new-window]\nName=New Window\n"));
        // The user removed one system application and renamed another.
        m_tree.add_entry(home, "firefox.desktop", testing::application_entry("Firefox", "Hidden=true\n"));
        // This entry is visible, but the home's entry with the same id comes first and is hidden.
        // The lookup must stop there and not fall through to this one.
        m_tree.add_entry(system, "firefox.desktop", testing::application_entry("Firefox"));
        m_tree.add_entry(home, "gedit.desktop", testing::application_entry("My Editor"));
        // The home's gedit.desktop replaces this one whole, so the application is found as "My
        // Editor" and no longer as "Gedit Text".
        m_tree.add_entry(system, "gedit.desktop", testing::application_entry("Gedit Text"));
        // Sorted first, and a read of it would never end.
        const std::string fifo = system + "/applications/a-fifo.desktop";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }

    testing::XdgDataTree m_tree;
};

TEST_F(FindApplicationEntry, MatchesNamesIdsAndLocalizedNames) {
    struct Case {
        const char* name;
        std::optional<std::string> id;
    };
    // Case and outer spaces do not matter, and an id may come with or without its ending. The
    // match is on the whole name, so "Visual" finds nothing, and neither does a name of spaces
    // alone.
    const Case cases[] = {
        {"Visual Studio Code", "code.desktop"},
        {"  visual studio CODE ", "code.desktop"},
        {"code", "code.desktop"},
        {"Code.desktop", "code.desktop"},
        {"code editor", "code.desktop"},
        {"地图", "org.gnome.Maps.desktop"},
        {"org.gnome.Maps", "org.gnome.Maps.desktop"},
        {"微信", "wechat.desktop"},
        {"Konsole", "kde-konsole.desktop"},
        {"kde-konsole", "kde-konsole.desktop"},
        {"my-tool", "my-tool.desktop"},
        {"two words", "spaced.desktop"},
        {"My Editor", "gedit.desktop"},
        {"Visual", std::nullopt},
        {"Secret", std::nullopt},
        {"Helper", std::nullopt},
        {"Firefox", std::nullopt},
        {"Gedit Text", std::nullopt},
        {"Docs", std::nullopt},
        {"New Window", std::nullopt},
        {"  ", std::nullopt},
    };
    // Called without variables, this must yield the folders of m_tree, or none of the expected ids
    // could be found.
    const std::vector<std::string> folders = application_folders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_application_entry(c.name, folders), c.id);
    }
}

TEST_F(FindApplicationEntry, MissingFoldersHoldNothing) {
    // The missing folder stands first, so the search must pass over it and go on to the next. The
    // second lookup fails because the tree's own home folder is not in this list.
    const std::vector<std::string> folders = {m_tree.home_data() + "/nothing-here", m_tree.system_data() + "/applications"};
    EXPECT_EQ(find_application_entry("Maps", folders), "org.gnome.Maps.desktop");
    EXPECT_EQ(find_application_entry("Visual Studio Code", folders), std::nullopt);
}

} // namespace
} // namespace kelo
