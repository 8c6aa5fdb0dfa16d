/*
 * Checks how helper programs are found and judged, using small shell scripts in a temporary home
 * in place of the real ffmpeg and dcraw_emu. The fixture points the look-up at that home and
 * clears the kept results; each test then adds or removes copies and looks again. Because results
 * are kept between calls, a change on disk or in PATH generally shows only after
 * reset_component_caches, and several checks rely on exactly that. The last test needs no files
 * and covers the error line taken from a child's output.
 */
#include <gtest/gtest.h>

#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::ScopedPath;
using testing::TempHome;
using testing::write_file;
using testing::write_script;

// A portable copy living in home/app, with an empty PATH unless a test gives one.
class Components : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_dir = home.root() / "app";
        fs::create_directories(exe_dir);
        fs::create_directories(home.root() / "empty");
        // The provider holds this fixture's address, so TearDown has to remove it before the
        // fixture is destroyed.
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        reset_component_caches();
    }
    void TearDown() override {
        set_component_locations_provider(nullptr);
        reset_component_caches();
    }
    fs::path plugin(const char* id) { return exe_dir / "plugin" / id; }

    TempHome home;
    // Must stay declared after home, since members are initialised in order and this one calls
    // home.root().
    ScopedPath path{(home.root() / "empty").string()};
    fs::path exe_dir;
};

// Copies are added from the lowest rank to the highest and the earlier ones stay in place, so each
// new result proves precedence and not mere presence.
TEST_F(Components, FfmpegIsFoundInPluginFolderThenBesideExeThenOnPath) {
    EXPECT_EQ(locate_ffmpeg(), std::nullopt);

    auto sys = home.root() / "sys";
    write_script(sys / "ffmpeg", "exit 0");
    ScopedPath on_path((sys.string() + ":" + (home.root() / "empty").string()));
    reset_component_caches();
    auto found = locate_ffmpeg_program();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, sys / "ffmpeg");
    EXPECT_EQ(found->origin, ComponentOrigin::SystemPath);

    write_script(exe_dir / "ffmpeg_bin" / "ffmpeg", "exit 0");
    reset_component_caches();
    EXPECT_EQ(locate_ffmpeg(), exe_dir / "ffmpeg_bin" / "ffmpeg");

    // A folder without the program does not count; the program in it does.
    fs::create_directories(plugin("ffmpeg"));
    reset_component_caches();
    EXPECT_EQ(locate_ffmpeg(), exe_dir / "ffmpeg_bin" / "ffmpeg");
    write_script(plugin("ffmpeg") / "ffmpeg", "exit 0");
    EXPECT_EQ(locate_ffmpeg(), exe_dir / "ffmpeg_bin" / "ffmpeg");  // the kept result
    reset_component_caches();
    EXPECT_EQ(locate_ffmpeg(), plugin("ffmpeg") / "ffmpeg");
}

TEST_F(Components, RawDecoderLookupKeepsOnlyResultsThatFoundAFolderOrProgram) {
    EXPECT_EQ(find_raw_plugin(), std::nullopt);
    // Nothing found at all is not kept: the folder is seen as soon as it appears.
    write_script(plugin("raw_plugin") / "dcraw_emu", "exit 0");
    auto found = find_raw_plugin();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, plugin("raw_plugin") / "dcraw_emu");
    EXPECT_EQ(found->second, plugin("raw_plugin"));
    EXPECT_FALSE(raw_component_status().system_copy);

    // Removes the program but leaves its folder, which is the case whose "not found" is kept.
    fs::remove(plugin("raw_plugin") / "dcraw_emu");
    reset_component_caches();
    EXPECT_EQ(find_raw_plugin(), std::nullopt);
    // A folder without the program is a kept "not found" ...
    auto sys = home.root() / "sys";
    write_script(sys / "dcraw_emu", "exit 0");
    ScopedPath on_path(sys.string());
    EXPECT_EQ(find_raw_plugin(), std::nullopt);
    // ... until the look-up runs afresh and falls back to the system copy.
    reset_component_caches();
    found = find_raw_plugin();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, sys / "dcraw_emu");
    auto status = raw_component_status();
    EXPECT_EQ(status.dir, sys);
    EXPECT_TRUE(status.system_copy);
}

TEST_F(Components, PsdNeedsANewEnoughFfmpeg) {
    // Plug-in copy: by the manifest's version.
    write_script(plugin("ffmpeg") / "ffmpeg", "exit 0");
    // Version parts compare as numbers, so 10 beats 2. A suffix on the third part is accepted,
    // while a non-numeric second part, a leading v or a version that is not a JSON string is
    // refused.
    struct Case {
        std::string manifest;
        bool ok;
    } manifests[] = {
        {R"({"version":"2"})", true},
        {R"({"version":"2.1"})", true},
        {R"({"version":"10.0.1-beta"})", true},
        {R"({"version":"1.9"})", false},
        {R"({"version":"2.x"})", false},
        {R"({"version":""})", false},
        {R"({"version":"v2"})", false},
        {R"({"version":2})", false},
        {"not json", false},
    };
    for (auto& c : manifests) {
        SCOPED_TRACE(c.manifest);
        write_file(plugin("ffmpeg") / "plugin.json", c.manifest);
        // Keeps an answer from the previous manifest from carrying over into this case.
        reset_component_caches();
        EXPECT_EQ(ffmpeg_plugin_version_ok(), c.ok);
    }
    // The plug-in copy ranks first, so it has to go before the other copies can be judged.
    fs::remove_all(plugin("ffmpeg"));

    // A copy beside the executable has no manifest and counts as too old.
    write_script(exe_dir / "ffmpeg_bin" / "ffmpeg", "echo 'ffmpeg version 6.0'");
    reset_component_caches();
    // The script reports 6.0, which would do for a system copy, yet the answer is still no.
    EXPECT_FALSE(ffmpeg_plugin_version_ok());
    fs::remove_all(exe_dir / "ffmpeg_bin");

    // A system copy: by what it reports.
    auto sys = home.root() / "sys";
    ScopedPath on_path(sys.string());
    // 5.1.9 passes and 4.4.2 does not. A leading n before the number is skipped, but a build name
    // without a version number counts as too old.
    struct Report {
        const char* line;
        bool ok;
    } reports[] = {
        {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026", true},
        {"ffmpeg version n6.1 Copyright", true},
        {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright", false},
        {"ffmpeg version N-112233-gdeadbeef Copyright", false},
        {"something else", false},
    };
    for (auto& r : reports) {
        SCOPED_TRACE(r.line);
        // The line goes inside single quotes in the script, so a new case must not contain one.
        write_script(sys / "ffmpeg", std::string("echo '") + r.line + "'; echo 'built with gcc'");
        reset_component_caches();
        EXPECT_EQ(ffmpeg_plugin_version_ok(), r.ok);
    }
}

TEST(ExternalDecode, FirstErrorLineOfAChildsOutput) {
    // Blank lines are skipped and the chosen line is trimmed; with nothing left, a fixed text
    // stands in. Invalid UTF-8 becomes U+FFFD (EF BF BD), and the two bytes of a cut-off
    // character, E4 B8, give one replacement, not two.
    struct Case {
        std::string bytes, line;
    } cases[] = {
        {"\r\n  first line\r\nsecond line\r\n", "first line"},
        {"only\n", "only"},
        {"", "未知错误"},
        {" \r\n\t \n", "未知错误"},
        {"bad \xff byte\nnext", "bad \xEF\xBF\xBD byte"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD"},
    };
    for (auto& c : cases) EXPECT_EQ(first_error_line(c.bytes), c.line) << c.bytes;
}

}  // namespace
}  // namespace vistelo
