/*
 * Checks that the app context built from a list of page assets carries the build's version and the
 * main window's label, and finds the page by the key derived from the window's content.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

#include "build_settings.h"

namespace kelo {
namespace {

TEST(AppContext, CarriesTheVersionAndServesThePageUnderItsKey) {
    static const PageAsset assets[] = {{.path = "/index.html", .mime_type = "text/html", .bytes = "<!DOCTYPE html>"}};
    const AppContext context = build_app_context(assets);
    // The one version text, also the update check's and the headless server's.
    EXPECT_EQ(context.metadata.version, build::k_version);
    EXPECT_EQ(context.window.label, "main");

    const std::optional<PageAsset> page = find_asset(context, asset_key(context.window.content));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, "<!DOCTYPE html>");
    // Lookup takes the whole path: without the leading slash the same name finds nothing.
    EXPECT_FALSE(find_asset(context, "index.html"));
    EXPECT_FALSE(find_asset(context, "/other.html"));
}

} // namespace
} // namespace kelo
