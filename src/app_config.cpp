#include "src/app_config.h"

#include "platform/known_folders.h"
#include "src/embedded_assets.h"
#include "src/system_hooks.h"

namespace vistelo {

std::string content_security_policy() {
    // The localhost forms are the loop-back host names that stand for each scheme.
    const std::string asset = "asset: http://asset.localhost";
    return "default-src 'self'; "
           "img-src 'self' " +
           asset +
           " data: blob:; "
           "connect-src 'self' canvas-export: http://canvas-export.localhost "
           "https://canvas-export.localhost "
           "ipc: http://ipc.localhost " +
           asset +
           " data: blob:; "
           "style-src 'self' 'unsafe-inline'; "
           // No inline script: the page attaches every handler as a listener.
           "script-src 'self'";
}

std::optional<Asset> serve_embedded_asset(std::string_view path) {
    const EmbeddedAsset* asset = find_embedded_asset(path);
    if (!asset) return std::nullopt;
    auto bytes = decompress_asset(*asset);
    if (!bytes) return std::nullopt;
    return Asset{asset->content_type, std::move(*bytes)};
}

ShellConfig base_shell_config(const std::vector<std::string>& args) {
    ShellConfig c;
    c.product_name = kProductName;
    c.display_name = kDisplayName;
    c.version = VISTELO_VERSION;
    c.identifier = kIdentifier;
    c.csp = content_security_policy();
    if (auto icon = serve_embedded_asset("/app-icon.png")) c.icon_png = std::move(icon->bytes);
    c.args = args;
    c.windows = {main_window_record()};
    c.assets = serve_embedded_asset;
    // The settings, the web view's storage and its own cache stay private; the rest of the
    // cache is the previews and view copies the page shows.
    c.asset_roots = [] {
        const std::filesystem::path cache = platform::cache_dir();
        return shell::AssetRoots{cache,
                                 {roaming_product_dir(current_locations()),
                                  platform::data_home() / kProductName, cache / "webview"}};
    };
    return c;
}

}  // namespace vistelo
