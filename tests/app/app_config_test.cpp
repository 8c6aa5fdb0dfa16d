// The shell configuration the program runs with.
#include <gtest/gtest.h>

#include "src/app_config.h"
#include "src/embedded_assets.h"
#include "src/settings/store.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

// Compares the whole policy text, so an added source, a dropped one or a changed order fails.
// Inline code is allowed for styles but not for scripts.
TEST(AppConfig, PolicyAllowsOwnScriptsLocalFilesAndExportsOnly) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; "
              "img-src 'self' asset: http://asset.localhost data: blob:; "
              "connect-src 'self' canvas-export: http://canvas-export.localhost "
              "https://canvas-export.localhost "
              "ipc: http://ipc.localhost asset: http://asset.localhost data: blob:; "
              "style-src 'self' 'unsafe-inline'; "
              "script-src 'self'");
}

TEST(AppConfig, OneHiddenFramelessMainWindow) {
    ShellConfig c = base_shell_config({"vistelo", "a.jpg"});
    EXPECT_EQ(c.product_name, "Vistelo");
    EXPECT_EQ(c.display_name, "秀览Vistelo");
    EXPECT_EQ(c.version, "1.15.5");
    EXPECT_EQ(c.identifier, "com.quorvant.app");
    EXPECT_EQ(c.args, (std::vector<std::string>{"vistelo", "a.jpg"}));
    // A PNG file starts with the byte 0x89, so the readable letters begin at offset 1.
    EXPECT_EQ(c.icon_png.substr(1, 3), "PNG");
    // Stops the test here on a wrong count, since the next line indexes the first window.
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowRecord& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "秀览Vistelo");
    EXPECT_EQ(w.size.width, 1200u);
    EXPECT_EQ(w.size.height, 800u);
    // Also an ASSERT, because the following lines dereference the optional minimum size.
    ASSERT_TRUE(w.min_size);
    EXPECT_EQ(w.min_size->width, 600u);
    EXPECT_EQ(w.min_size->height, 400u);
    EXPECT_FALSE(w.position);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.file_drop);
    EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top || w.skip_taskbar);
    // The colour 1A1D23 byte by byte, with full alpha.
    EXPECT_EQ(w.background.r, 0x1A);
    EXPECT_EQ(w.background.g, 0x1D);
    EXPECT_EQ(w.background.b, 0x23);
    EXPECT_EQ(w.background.a, 0xFF);

    ASSERT_TRUE(c.assets);
    auto page = c.assets("/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    // The page must arrive as the unpacked form of the embedded asset, byte for byte, not in its
    // stored compressed form.
    EXPECT_EQ(page->bytes, *decompress_asset(*find_embedded_asset("/index.html")));
    // An unknown path gives an empty answer, not the start page in its place.
    EXPECT_FALSE(c.assets("/nothing.js"));
}

// The asset scheme is told the program's real folders: the settings and the web view's storage
// stay private while the previews in the cache are served.
TEST(AppConfig, AssetSchemeKnowsTheProgramsFolders) {
    // Created before any folder is asked for, because the expected cache path below lies under
    // this temporary home.
    testing::TempHome home;
    ShellConfig c = base_shell_config({"vistelo"});
    ASSERT_TRUE(c.asset_roots);
    const shell::AssetRoots roots = c.asset_roots();
    // The eight-byte PNG signature. Each case passes the same bytes, even the .jpg one, so the
    // differing answers can come only from the path.
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::filesystem::path cache = home.cache() / "vistelo";
    EXPECT_EQ(roots.cache, cache);
    // The names show that the folder decides: "a.png" is refused in both webview folders but
    // served from photos. The cache is served as a whole except for its webview part, and an image
    // name does not open up the settings folder.
    const std::pair<std::filesystem::path, bool> cases[] = {
        {settings_file_path(), false},
        {settings_dir() / "wallpaper.png", false},
        {home.data() / "Vistelo" / "webview" / "a.png", false},
        {cache / "webview" / "a.png", false},
        {cache / "prev_1a2b.jpg", true},
        {home.root() / "photos" / "a.png", true},
    };
    // Streaming the path into the expectation names the failing case, which the loop would
    // otherwise hide.
    for (const auto& [path, served] : cases)
        EXPECT_EQ(shell::asset_may_serve(path, png, roots), served) << path;
}

}  // namespace
}  // namespace vistelo
