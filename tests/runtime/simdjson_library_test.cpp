/*
 * Checks that two 256-entry bool tables linked into the test program hold the same values as those
 * exported by the loaded simdjson shared library. The loader's path for the library gives a
 * handle, and the handle gives each table by its mangled name.
 */
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

namespace kelo {
namespace {

// The path the dynamic loader gave libsimdjson, once it is loaded.
std::string loaded_simdjson() {
    std::string found;
    // A nonzero return ends the walk, so the first matching object wins; with no match the path
    // stays empty.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "libsimdjson.so")) {
                *static_cast<std::string*>(data) = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// The program defines two of the library's tables itself: they must say what the library's say.
TEST(SimdjsonLibrary, TheProgramsTablesAreTheLibrarys) {
    ASSERT_NE(simdjson::get_active_implementation()->name(), "");
    const std::string path = loaded_simdjson();
    ASSERT_FALSE(path.empty());
    // RTLD_NOLOAD yields a handle only for an object already in the process, so no second copy is
    // loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const struct {
        const char* symbol;
        const bool* ours;
    } tables[] = {
        {"_ZN8simdjson8internal24structural_or_whitespaceE", simdjson::internal::structural_or_whitespace},
        {"_ZN8simdjson8internal32structural_or_whitespace_negatedE",
         simdjson::internal::structural_or_whitespace_negated},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.symbol);
        const auto* theirs = static_cast<const bool*>(::dlsym(handle, table.symbol));
        ASSERT_NE(theirs, nullptr);
        // Equal addresses would mean comparing one table with itself, which proves nothing.
        ASSERT_NE(theirs, table.ours);
        for (int c = 0; c < 256; ++c) EXPECT_EQ(theirs[c], table.ours[c]) << "byte " << c;
    }
    ::dlclose(handle);
}

} // namespace
} // namespace kelo
