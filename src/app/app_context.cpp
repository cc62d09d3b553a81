/*
 * Fills in the window application's description and looks up page files by exact path, so
 * `asset_key` first gives a relative name its leading slash.
 */
#include "app/app_context.h"

#include "build_settings.h"

namespace kelo {

AppContext build_app_context(PageAssets assets) {
    AppContext context;
    context.metadata.version = build::k_version;
    // Copies views only: the text and bytes behind `assets` must outlive the context.
    context.assets.assign(assets.begin(), assets.end());
    return context;
}

std::string asset_key(std::string_view content) {
    if (content.starts_with('/')) return std::string(content);
    return "/" + std::string(content);
}

std::optional<PageAsset> find_asset(const AppContext& context, std::string_view key) {
    for (const PageAsset& asset : context.assets)
        if (asset.path == key) return asset;
    return std::nullopt;
}

} // namespace kelo
