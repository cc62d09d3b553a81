// Checks of the visible-file count over real folders.
#include "common/folder_entries.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace kelo {
namespace {

TEST(CountVisibleEntries, CountsFilesThatAreNotHidden) {
    testing::TempHome home;
    home.write("mixed/a.txt", "a");
    home.write("mixed/b.pdf", "b");
    home.write("mixed/.hidden", "h");
    home.write("mixed/sub/inner.txt", "i");
    home.write("mixed/.dot-folder/x", "x");
    const std::string mixed = home.path() + "/mixed";
    // Links are followed: one to a file counts, one to a folder and a dangling one do not.
    ASSERT_EQ(::symlink((mixed + "/a.txt").c_str(), (mixed + "/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink((mixed + "/sub").c_str(), (mixed + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((mixed + "/gone").c_str(), (mixed + "/dangling").c_str()), 0);
    home.write("empty/.keep", "");

    struct Case {
        const char* desc;
        std::string folder;
        size_t expected;
    };
    const Case cases[] = {
        {"files, hidden ones, folders and links", mixed, 3}, {"the same with a trailing slash", mixed + "/", 3},
        {"only a hidden file", home.path() + "/empty", 0},   {"a missing folder", home.path() + "/missing", 0},
        {"a file instead of a folder", mixed + "/a.txt", 0}, {"no path at all", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(count_visible_entries(c.folder), c.expected);
    }
}

} // namespace
} // namespace kelo
