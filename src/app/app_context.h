// The fixed description the window application is built from: the
// product's facts, the one window "main" and its options, and the page's
// asset table. Built once at start; it holds no user data.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_window.h"

namespace kelo {

// One file the page is served from, looked up by its path ("/index.html").
struct PageAsset {
    std::string_view path;
    std::string_view mime_type;
    std::string_view bytes;
};
using PageAssets = std::span<const PageAsset>;

struct AppMetadata {
    std::string product_name = "Kelo";
    std::string version;
    std::string identifier = "com.marun.kelo";
};

struct WindowConfig {
    std::string label = "main";
    std::string title = "Kelo";
    // The page it shows, relative to the asset table's root.
    std::string content = "index.html";
    LogicalSize size{480, 104};
    LogicalSize minimum_size{380, 76};
    bool visible_at_start = false;
    bool transparent = true;
    bool decorations = true;
    bool always_on_top = true;
    bool resizable = true;
    bool skip_taskbar = false;
    // Dropping a file reaches the page's own handlers; it never navigates.
    bool file_drop = true;
    bool zoom_hot_keys = false;
};

struct AppContext {
    AppMetadata metadata;
    WindowConfig window;
    std::vector<PageAsset> assets;
};

// The context for this build, serving `assets`.
AppContext build_app_context(PageAssets assets);

// The asset key of a window content path: "index.html" -> "/index.html".
std::string asset_key(std::string_view content);
// The entry for a key, or none.
std::optional<PageAsset> find_asset(const AppContext& context, std::string_view key);

} // namespace kelo
