/*
 * Checks where plugins are looked for, how a plugin's manifest is read and which file names count
 * as images. The location tests build a Locations value from an executable, a config and a data
 * folder, then compare the search order, lookups and labels derived from it. Folders are created
 * only where a lookup has to find something on disk.
 */
#include <gtest/gtest.h>

#include "core/src/file_scanner.h"
#include "core/src/image_loader/formats.h"
#include "core/src/plugin_locations.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

TEST(PluginLocations, PortableCopySearchesOnlyBesideItself) {
    TempHome home;
    Locations loc{home.root() / "portable", home.config(), home.data()};
    EXPECT_FALSE(is_installed(loc));
    auto bases = base_dir_candidates(loc);
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0].first, "exe");
    EXPECT_EQ(user_plugin_dir(loc), home.root() / "portable" / "plugin");
    fs::create_directories(home.root() / "portable/plugin/ffmpeg");
    // This is a regular file with a plugin's name; the lookup must return directories only.
    write_file(home.root() / "portable/plugin/raw", "a file does not count");
    EXPECT_EQ(find_in_plugin_dirs(loc, "ffmpeg"), home.root() / "portable/plugin/ffmpeg");
    EXPECT_EQ(find_in_plugin_dirs(loc, "raw"), std::nullopt);
}

TEST(PluginLocations, InstalledCopySearchesExeThenUser) {
    TempHome home;
    // An executable folder under the data folder counts as installed, just as /usr/bin and
    // /opt/vistelo do below.
    Locations loc{home.data() / "Vistelo", home.config(), home.data()};
    EXPECT_TRUE(is_installed(loc));
    EXPECT_TRUE(is_installed(Locations{fs::path("/usr/bin"), "/c", "/d"}));
    EXPECT_TRUE(is_installed(Locations{fs::path("/opt/vistelo"), "/c", "/d"}));
    EXPECT_FALSE(
        is_installed(Locations{fs::path("/usrlocal/bin"), "/c", "/d"}));  // whole components
    auto bases = plugin_base_dirs(loc);
    ASSERT_EQ(bases.size(), 2u);
    EXPECT_EQ(bases[1], home.config() / "Vistelo");
    EXPECT_EQ(user_plugin_dir(loc), home.config() / "Vistelo" / "plugin");
    fs::create_directories(home.config() / "Vistelo/plugin/raw");
    EXPECT_EQ(find_in_plugin_dirs(loc, "raw"), home.config() / "Vistelo/plugin/raw");
    EXPECT_EQ(plugin_location_label(loc, home.data() / "Vistelo/plugin/x"), "exe");
    EXPECT_EQ(plugin_location_label(loc, home.config() / "Vistelo/plugin/raw/bin"), "user");
    // pluginx shares a string prefix with the plugin folder but is a different path component, so
    // it must not be labelled "user".
    EXPECT_EQ(plugin_location_label(loc, home.config() / "Vistelo/pluginx"), "other");
    EXPECT_EQ(plugin_location_label(loc, "/usr/bin"), "other");
}

TEST(PluginLocations, ManifestFields) {
    TempHome home;
    auto dir = home.root() / "p";
    write_file(dir / "plugin.json",
               R"({"name":"FFmpeg","version":2,"vendor":null,"usage":"解码 HEIC","x":1})");
    // A field that is not a string reads as empty: the number 2 and the null both give "". The
    // unknown key x does not make the read fail.
    auto m = read_plugin_manifest(dir);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "FFmpeg");
    EXPECT_EQ(m->version, "");
    EXPECT_EQ(m->vendor, "");
    EXPECT_EQ(m->usage, "解码 HEIC");
    write_file(dir / "plugin.json", R"({"name": )");
    EXPECT_FALSE(read_plugin_manifest(dir));
    // The byte 0xFF can't occur in UTF-8, and it rejects the whole manifest rather than one field.
    write_file(dir / "plugin.json", "{\"name\":\"\xff\"}");
    EXPECT_FALSE(read_plugin_manifest(dir));
    EXPECT_FALSE(read_plugin_manifest(home.root() / "missing"));
}

TEST(SupportedImage, ExtensionTest) {
    // Only a suffix of the last path component counts, so /a.jpg/file fails, and a leading dot
    // alone, as in .png, is no extension. The KELVIN SIGN literal is split because a hex escape
    // would otherwise swallow the D and C after it.
    const std::pair<const char*, bool> cases[] = {
        {"/a/b.jpg", true},
        {"/a/B.JPG", true},
        {"x.JpEg", true},
        {"a.tar.png", true},
        {"/a/.png", false},
        {"/a/a.", false},
        {"/a/noext", false},
        {"/a.jpg/file", false},
        {"c.NEF", true},
        {"d.3fr", true},
        {"e.raw", true},
        {"f.txt", false},
        {"g.\xE2\x84\xAA"
         "DC",
         true},  // KELVIN SIGN lower-cases to k
        {"h.jp\xff", false},
        {"i.svgz", true},
        {"j.jxl", true},
        {"k.heic", true},
    };
    for (auto& [path, want] : cases) EXPECT_EQ(is_supported_image(path), want) << path;
    // Pins the length of the list, so adding or removing an extension means changing this number
    // too.
    EXPECT_EQ(listed_extensions().size(), 43u);
}

}  // namespace
}  // namespace vistelo
