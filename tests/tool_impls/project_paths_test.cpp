/*
 * Checks on real and made-up paths that a path counts as below a root only by whole components,
 * and that resolving a path follows links or fails.
 */
#include "tool_impls/project_paths.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace kelo {
namespace {

// "/pp/x.rs" starts with "/p" but is not below it; the root itself gives an empty text, not
// nullopt.
TEST(PathBelow, ComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* root;
        std::optional<std::string> relative;
    } cases[] = {
        {"/p/src/a.rs", "/p", "src/a.rs"}, {"/pp/x.rs", "/p", std::nullopt}, {"/p", "/p", ""},
        {"/q/a.rs", "/p", std::nullopt},   {"/etc/passwd", "/", "etc/passwd"}, {"/p/\xFF.rs", "/p", "\uFFFD.rs"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_below(c.path, c.root), c.relative) << c.path << " under " << c.root;
}

TEST(CanonicalPath, ResolvesLinksAndFailsOnMissingOrNul) {
    testing::TempFolder base("paths");
    base.write("real/a.rs");
    base.link("alias", base.at("real"));
    const Result<std::string> real = canonical_path(base.at("real/a.rs"));
    ASSERT_TRUE(real) << real.error().text;
    EXPECT_EQ(canonical_path(base.at("alias/./a.rs")).value_or(""), *real);
    EXPECT_FALSE(canonical_path(base.at("real/missing.rs")));
    // The explicit length keeps the NUL; a plain literal would end there and name the existing
    // file.
    EXPECT_FALSE(canonical_path(base.at("real/a.rs") + std::string("\0x", 2)));
}

} // namespace
} // namespace kelo
