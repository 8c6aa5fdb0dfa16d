/*
 * Follows a picture on disk to the file that gets shown: the picture itself, a smaller preview, a
 * PNG made for the view, or a quick preview while the full conversion runs in the background.
 * prepare_display picks between them and keeps finished answers as records in the cache's meta
 * folder; the tests check the returned path, size and flags and often decode the file as well.
 * Both fixtures install a provider of component locations and clear the component caches around
 * each test, because that state outlives a single test. Further tests cover record text, view file
 * names and pruning by age.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "core/src/format_converter/background.h"
#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/format_converter/display.h"
#include "core/src/format_converter/prune.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/components.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/raw_fixtures.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::make_bmp;
using testing::make_dng;
using testing::TempHome;
using testing::write_file;
using testing::write_script;

// The channels wrap at 256, red from x = 37 on (37 * 7 = 259, stored as 3), so a wide picture has
// edges as well as slopes.
fixtures::Rgb gradient(int x, int y) {
    return {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
            static_cast<std::uint8_t>(x + y)};
}

std::pair<std::uint32_t, std::uint32_t> file_size_of(const std::string& path) {
    auto img = decode_image_file(path);
    if (!img) return {0, 0};
    return {(*img)->width(), (*img)->height()};
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// A portable copy in home/app with only the components a test puts there: PATH is emptied.
class Display : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_dir = home.root() / "app";
        fs::create_directories(exe_dir);
        // The lambda holds this fixture by pointer, so TearDown has to take it out again before
        // the object dies.
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        reset_component_caches();
    }
    void TearDown() override {
        set_component_locations_provider(nullptr);
        reset_component_caches();
    }
    std::string fixture(const std::string& name, const std::string& bytes) {
        auto p = home.root() / "pictures" / name;
        write_file(p, bytes);
        return p.string();
    }
    void fake(const char* id, const char* program, const std::string& body) {
        write_script(exe_dir / "plugin" / id / program, body);
        // The component may already have been looked up as absent; clearing the caches makes the
        // next lookup see the new script.
        reset_component_caches();
    }
    fs::path cache() const { return cache_root_dir(); }

    TempHome home;
    testing::ScopedPath no_system_programs{"/nonexistent"};
    fs::path exe_dir;
};

TEST_F(Display, FormatsTheViewShows) {
    auto jpeg = fixture("a.jpg", jpeg_bytes(600, 400, gradient));
    auto turned =
        fixture("turned.jpg", with_app1(jpeg_bytes(40, 30, gradient), orientation_block(6)));
    auto gif = fixture("X.GIF", gif_bytes(20, 10, 0, 0, 20, 10, std::vector<std::uint8_t>(200, 1),
                                          {{0, 0, 0}, {255, 0, 0}}));
    // The value 200 also fills the alpha channel, so no pixel is opaque and the preview may not
    // become a JPEG.
    std::vector<std::uint8_t> rgba(64 * 32 * 4, 200);
    auto alpha = fixture("alpha.png", png_bytes({64, 32, 8, 6, rgba}));

    // Fits the bound: the file itself, its header's size.
    EXPECT_EQ(prepare_display(jpeg, 600, false, true, true).value(),
              (DisplayResult{jpeg, 600, 400, false, false}));
    // One pixel larger than the bound: a JPEG preview scaled to the nearest whole pixel.
    auto prev = prepare_display(jpeg, 599, false, true, true);
    ASSERT_TRUE(prev) << prev.error();
    EXPECT_TRUE(prev->prev);
    // w and h tell the size of the source, 600 x 400, not of the smaller file in path.
    EXPECT_EQ(prev->w, 600u);
    EXPECT_EQ(prev->h, 400u);
    EXPECT_EQ(fs::path(prev->path).parent_path(), cache() / "preview");
    EXPECT_EQ(fs::path(prev->path).extension(), ".jpg");
    // 400 * 599 / 600 is 399.33, which rounds to 399.
    EXPECT_EQ(file_size_of(prev->path), (std::pair<std::uint32_t, std::uint32_t>{599, 399}));
    // Orientation 6 swaps the reported size; the file itself is answered.
    EXPECT_EQ(prepare_display(turned, 6000, false, true, true).value(),
              (DisplayResult{turned, 30, 40, false, false}));
    // A GIF is passed through whatever its size, and leaves no record.
    EXPECT_EQ(prepare_display(gif, 4, false, true, true).value(),
              (DisplayResult{gif, 20, 10, false, false}));
    // Alpha keeps a PNG preview.
    auto a = prepare_display(alpha, 32, false, true, true);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(fs::path(a->path).extension(), ".png");
    EXPECT_EQ(file_size_of(a->path), (std::pair<std::uint32_t, std::uint32_t>{32, 16}));

    std::size_t records = 0;
    // Bounds 600 and 599 leave a record each for a.jpg, so a record belongs to a file and a bound
    // together, not to the file alone.
    for (auto& e : fs::directory_iterator(cache() / "meta"))
        records += e.path().filename().string().starts_with("disp_");
    EXPECT_EQ(records, 4u) << "jpeg twice, turned, alpha; none for the GIF";

    auto broken = fixture("broken.jpg", "not a jpeg at all");
    auto err = prepare_display(broken, 600, false, true, true);
    ASSERT_FALSE(err);
    EXPECT_TRUE(err.error().starts_with("打开图片失败: ")) << err.error();
}

TEST_F(Display, RecordsAreAnsweredUntilTheirFileGoes) {
    auto jpeg = fixture("a.jpg", jpeg_bytes(800, 600, gradient));
    auto first = prepare_display(jpeg, 512, false, true, true).value();
    ASSERT_TRUE(first.prev);
    // Junk of the same size and time: the record still answers, nothing is decoded.
    struct stat st {};
    // Length and time are taken before the rewrite because the cache key is built from the path,
    // the length and the whole seconds of the modified time. Restoring them keeps the key, so the
    // record for the old content is still found; the lost nanoseconds do not matter.
    stat(jpeg.c_str(), &st);
    write_file(jpeg, std::string(static_cast<std::size_t>(st.st_size), 'x'));
    set_mtime(jpeg, st.st_mtim.tv_sec);
    EXPECT_EQ(prepare_display(jpeg, 512, false, true, true).value(), first);
    // The preview is gone: the record no longer counts and the junk now fails to open.
    fs::remove(first.path);
    auto again = prepare_display(jpeg, 512, false, true, true);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("打开图片失败: "));
}

TEST_F(Display, TiffJxlAndSvgReachThePageConverted) {
    std::vector<std::uint8_t> px(6 * 4 * 3, 90);
    auto tiff = (home.root() / "pictures" / "scan.tif").string();
    fs::create_directories(home.root() / "pictures");
    write_tiff(tiff, {6, 4, 3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, px});
    std::vector<float> fpx(5 * 3 * 3, 0.5f);
    auto jxl = fixture("float.jxl",
                       jxl_bytes(5, 3, 3, JXL_TYPE_FLOAT, fpx.data(), fpx.size() * sizeof(float)));
    auto svg = fixture("照片.svg",
                       "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'>"
                       "<rect width='30' height='20' fill='red'/></svg>");
    struct Case {
        std::string path;
        std::uint32_t w, h;
    } cases[] = {{tiff, 6, 4}, {jxl, 5, 3}, {svg, 30, 20}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = prepare_display(c.path, 6000, false, true, true);
        ASSERT_TRUE(r) << r.error();
        // These are converted for their format, not for their size: all three fit the bound of
        // 6000, so the result is not a preview and lies in the cache folder itself, not in
        // preview.
        EXPECT_FALSE(r->prev);
        EXPECT_EQ(r->w, c.w);
        EXPECT_EQ(r->h, c.h);
        EXPECT_EQ(fs::path(r->path).parent_path(), cache());
        EXPECT_TRUE(r->path.ends_with("_view.png"));
        EXPECT_EQ(file_size_of(r->path), (std::pair<std::uint32_t, std::uint32_t>{c.w, c.h}));
        EXPECT_EQ(convert_to_view_png(c.path).value(), r->path);
    }
    // The name keeps the source's stem and adds the view key, so two files with one stem in
    // different folders do not collide.
    auto vkey = view_cache_key(fs::path(svg)).value();
    EXPECT_EQ(fs::path(convert_to_view_png(svg).value()).filename(), "照片_" + vkey + "_view.png");
    // A JPEG needs nothing: the path itself.
    auto jpeg = fixture("a.jpg", jpeg_bytes(8, 8, gradient));
    EXPECT_EQ(convert_to_view_png(jpeg).value(), jpeg);
}

TEST_F(Display, MissingComponentsAreNamed) {
    auto heic = fixture("a.heic", "x");
    auto nef = fixture("a.NEF", "x");
    auto psd = fixture("a.psd", "x");
    // The contents are a single x, so the message has to come from the extension and the
    // components present.
    auto err = prepare_display(heic, 6000, false, true, true);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error(),
              "无法打开 HEIC：需要 libheif-examples 软件包中的 heif-convert，或 FFmpeg "
              "插件（plugin/ffmpeg）\n\n请安装 libheif-examples 软件包后重试。");
    EXPECT_EQ(convert_to_view_png(nef).error(),
              "未安装 RAW 解码组件（插件）。\n\n请打开「设置 → 插件 → RAW "
              "解码组件」，\n把组件放入插件目录后重试。");
    // An FFmpeg component whose manifest is too old for PSD.
    fake("ffmpeg", "ffmpeg", "exit 1");
    write_file(exe_dir / "plugin" / "ffmpeg" / "plugin.json", R"({"version":"1.0.0"})");
    // fake cleared the caches before the manifest was written, so they are cleared again for its
    // version to count.
    reset_component_caches();
    auto old = missing_decoder_message(psd);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->starts_with("当前解码组件版本过旧，还不支持 PSD。")) << *old;
    EXPECT_FALSE(missing_decoder_message(heic));
}

TEST_F(Display, HeicQuickPreviewThenFullConversion) {
    auto bmp = (home.root() / "out.bmp").string();
    write_file(bmp, make_bmp(2000, 1000, 10, 20, 30));
    auto log = home.root() / "ffmpeg.log";
    // The script logs its arguments, walks through them so that the last one, the output path,
    // stays in last, and copies the prepared BMP there. PATH is emptied, hence the full path of
    // cp; echo and for are built into the shell.
    fake("ffmpeg", "ffmpeg",
         "echo \"$@\" >> '" + log.string() + "'\nfor a; do last=$a; done; /bin/cp '" + bmp +
             "' \"$last\"");
    auto heic = fixture("IMG.heic", "not really a heic");

    auto quick = prepare_display(heic, 6000, false, true, true);
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_TRUE(quick->quick);
    EXPECT_TRUE(quick->prev);
    EXPECT_EQ(quick->w, 2000u);  // the picture the quick preview was made from
    // The log holds the filter text that was asked for. The script ignores it and copies the 2000
    // x 1000 picture regardless, so the limit can be seen here but not in the result.
    EXPECT_NE(testing::read_file(log).find("min(1600,iw)"), std::string::npos)
        << testing::read_file(log);
    // The full conversion runs in the background and leaves a record; the next answer is it.
    for (int i = 0; i < 200 && full_conversion_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop gives up after about four seconds, 200 waits of 20 ms; this line tells a timeout
    // from a finished conversion.
    ASSERT_FALSE(full_conversion_running());
    auto full = prepare_display(heic, 6000, false, true, true);
    ASSERT_TRUE(full) << full.error();
    EXPECT_FALSE(full->quick);
    EXPECT_FALSE(full->prev);
    EXPECT_TRUE(full->path.ends_with("_view.png"));
    EXPECT_EQ(full->w, 2000u);

    // A small bound asks FFmpeg for at most 512 pixels; a found quick file is answered as is.
    fs::remove(log);
    auto small = prepare_display(heic, 300, false, true, false);
    ASSERT_TRUE(small) << small.error();
    // The full result stored for a bound of 6000 does not answer a bound of 300, so this is a
    // quick preview once more.
    EXPECT_TRUE(small->quick);
    EXPECT_NE(testing::read_file(log).find("min(512,iw)"), std::string::npos);
    auto found = find_quick_preview(heic, 300);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->w, 300u);  // the quick JPEG's own size now
    EXPECT_EQ(found->h, 150u);
}

TEST_F(Display, RecordTextAndReading) {
    DisplayResult r{"/c/prev_1.jpg", 6000, 4000, true, false};
    EXPECT_EQ(display_record_text(r),
              R"({"file":"/c/prev_1.jpg","h":4000,"prev":true,"v":4,"w":6000})");
    struct Case {
        const char* text;
        bool valid;
        bool prev;
    } cases[] = {
        {R"({"file":"/a","h":1,"prev":true,"v":4,"w":2})", true, true},
        {R"({"file":"/a","h":1,"prev":"yes","v":4,"w":2})", true, false},
        {R"({"file":"/a","h":1,"v":4,"w":2})", true, false},
        {R"({"file":"/a","h":1,"prev":true,"v":3,"w":2})", false, false},
        {R"({"file":"/a","h":1,"prev":true,"v":4.0,"w":2})", false, false},
        {R"({"file":7,"h":1,"prev":true,"v":4,"w":2})", false, false},
        {R"({"file":"/a","h":-1,"prev":true,"v":4,"w":2})", false, false},
        {R"({"file":"/a","h":1.5,"prev":true,"v":4,"w":2})", false, false},
        {R"({"file":"/a","h":1,"prev":true,"v":4)", false, false},
    };
    // A record needs text in file, a whole non-negative h and v as the integer 4; 3 and 4.0 are
    // refused. prev is lenient: a value of another type, or none, reads as false and the record
    // stays valid.
    for (auto& c : cases) {
        auto parsed = parse_display_record(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->prev, c.prev) << c.text;
        }
    }
}

TEST(ViewPngName, StemsAndTheNameLimit) {
    EXPECT_EQ(view_png_name("/p/照片.heic", "42"), "照片_42_view.png");
    // A dot at the start does not begin an extension, so the whole name is the stem.
    EXPECT_EQ(view_png_name("/p/.hidden", "1"), ".hidden_1_view.png");
    EXPECT_EQ(view_png_name("/p/a.b.svg", "1"), "a.b_1_view.png");
    // Bytes that are not UTF-8 do not go into the name: the stem becomes image, and the key still
    // tells such files apart.
    EXPECT_EQ(view_png_name("/p/\xff\xfe.svg", "1"), "image_1_view.png");
    std::string long_stem;
    for (int i = 0; i < 90; ++i) long_stem += "图";  // 270 bytes
    auto name = view_png_name("/p/" + long_stem + ".svg", "12345678901234567890");
    // The suffix takes 30 bytes here, an underscore, 20 digits and _view.png, which leaves at most
    // 225 for the stem's 270. The cut must fall between the 3-byte characters for the UTF-8 check
    // to hold.
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with("_12345678901234567890_view.png"));
    EXPECT_TRUE(is_valid_utf8(name));
    EXPECT_EQ(name, view_png_name("/p/" + long_stem + ".svg", "12345678901234567890")) << "stable";
}

TEST(PruneCache, OldFilesGoFoldersAboveNewOnesStay) {
    TempHome home;
    const fs::path root = home.root() / "c";
    const std::int64_t start = 1'700'000'000, day = 86400, cutoff = start - 7 * day;
    auto make = [&](const fs::path& p, std::int64_t t) {
        write_file(p, "x");
        set_mtime(p, t);
    };
    EXPECT_TRUE(prune_cache_dir(home.root() / "missing", cutoff));
    make(root / "old.png", start - 8 * day);
    make(root / "exact.png", cutoff);
    make(root / "pre1970.png", -5);
    make(root / "preview" / "old.jpg", start - 8 * day);
    make(root / "thumbs" / "ab" / "old", start - 9 * day);
    make(root / "quick" / "new.jpg", start - day);
    fs::create_directories(home.root() / "elsewhere");
    make(home.root() / "elsewhere" / "keep.png", start - 30 * day);
    fs::create_directory_symlink(home.root() / "elsewhere", root / "link");
    // The result tells whether the folder ended up empty. exact.png, pre1970.png, quick/new.jpg
    // and the link remain, so it is false; the lines below take these four away, and then the
    // second call answers true.
    EXPECT_FALSE(prune_cache_dir(root, static_cast<std::uint64_t>(cutoff)));
    EXPECT_FALSE(fs::exists(root / "old.png"));
    EXPECT_TRUE(fs::exists(root / "exact.png")) << "the cut-off second itself is kept";
    EXPECT_TRUE(fs::exists(root / "pre1970.png"));
    EXPECT_FALSE(fs::exists(root / "preview")) << "emptied folders go";
    EXPECT_FALSE(fs::exists(root / "thumbs"));
    EXPECT_TRUE(fs::exists(root / "quick" / "new.jpg"));
    EXPECT_TRUE(fs::exists(home.root() / "elsewhere" / "keep.png")) << "links are not followed";
    EXPECT_TRUE(fs::is_directory(root));
    fs::remove(root / "exact.png");
    fs::remove(root / "pre1970.png");
    fs::remove_all(root / "quick");
    fs::remove(root / "link");
    EXPECT_TRUE(prune_cache_dir(root, static_cast<std::uint64_t>(cutoff)));
    EXPECT_TRUE(fs::is_directory(root)) << "the folder itself stays";
}

// Real RAW decodes through the system's dcraw_emu; the background decode waits on its timer.
class DisplayRaw : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here leaves out the test body, but TearDown still runs, so it may not depend on
        // the lines below.
        if (!fs::exists("/usr/bin/dcraw_emu")) GTEST_SKIP() << "dcraw_emu is not installed";
        exe_dir = home.root() / "app";
        fs::create_directories(exe_dir);
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        reset_component_caches();
    }
    void TearDown() override {
        set_component_locations_provider(nullptr);
        reset_component_caches();
    }
    // There is no ScopedPath here, unlike in Display: the decoder has to be found on the system.
    TempHome home;
    fs::path exe_dir;
};

TEST_F(DisplayRaw, SlowLargeRawTakesTheHalfSizeRoadThenDecodesInTheBackground) {
    // 2600 x 2500 16-bit samples: just above 12 MiB.
    auto dng = (home.root() / "big.dng").string();
    // The samples take 2600 * 2500 * 2 = 13,000,000 bytes, against 12 * 1,048,576 = 12,582,912.
    write_file(dng, make_dng(2600, 2500));
    ASSERT_GT(fs::file_size(dng), kHalfSizeRawAbove);
    auto r = prepare_display(dng, 1024, true, false, true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->prev);
    EXPECT_FALSE(r->quick);
    EXPECT_EQ(r->w, 1300u);  // the half-size picture's size
    EXPECT_EQ(r->h, 1250u);
    // The background decode stores the full size once it is still the newest after 400 ms.
    std::optional<DimsRecord> dims;
    // The assignment inside the condition keeps the record once it appears; the wait ends after
    // about 15 seconds at the latest.
    for (int i = 0; i < 300 && !(dims = read_dims_cache(dng)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, (DimsRecord{2600, 2500}));
}

TEST_F(DisplayRaw, SlowOnlyTheNewestBackgroundDecodeRuns) {
    auto a = (home.root() / "a.dng").string();
    auto b = (home.root() / "b.dng").string();
    write_file(a, make_dng(64, 48));
    write_file(b, make_dng(80, 60));
    spawn_background_decode(a);
    spawn_background_decode(b);
    std::optional<DimsRecord> dims;
    for (int i = 0; i < 200 && !(dims = read_dims_cache(b)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, (DimsRecord{80, 60}));
    // b is stored only after its own 400 ms, so the earlier timer of a has run out by now. The
    // extra wait gives a decode of a, had one started, time to write its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(read_dims_cache(a)) << "replaced before its 400 ms were up";
}

}  // namespace
}  // namespace vistelo
