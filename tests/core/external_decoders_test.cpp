// The FFmpeg and RAW decoders with the real programs from the system (ffmpeg, dcraw_emu) and
// with stand-ins written as shell scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/src/exif_orientation.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/image_info.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/image_loader/raw.h"
#include "core/src/thumbs.h"
#include "platform/process_runner.h"
#include "tests/core/raw_fixtures.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::make_bmp;
using testing::make_dng;
using testing::make_psd;
using testing::read_file;
using testing::TempHome;
using testing::write_file;
using testing::write_script;

// A portable copy in home/app; PATH keeps the system's programs.
class ExternalDecoders : public ::testing::Test {
  protected:
    // exe_dir is set before the provider is installed, because the lambda reads it through `this`
    // whenever a component is looked up. The caches are reset last, so that no location found by
    // an earlier test in the same process is used here.
    void SetUp() override {
        exe_dir = home.root() / "app";
        fs::create_directories(exe_dir);
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        reset_component_caches();
    }
    // The provider captured `this`, so it must be gone before the fixture is destroyed. The reset
    // then drops paths into the temporary home that were found meanwhile.
    void TearDown() override {
        set_component_locations_provider(nullptr);
        reset_component_caches();
    }

    // Writes the bytes under pictures/ in the temporary home and returns the absolute path. A name
    // used twice is overwritten, so tests that must miss the decoded cache use a new name or new
    // content.
    fs::path fixture(const std::string& name, const std::string& bytes) {
        auto p = home.root() / "pictures" / name;
        write_file(p, bytes);
        return p;
    }
    // A stand-in program in the component's plug-in folder, so it is found before the system's.
    fs::path fake(const char* id, const char* program, const std::string& body) {
        // The layout is plugin/<id>/<program>; for example, id "raw_plugin" with program
        // "dcraw_emu". The reset comes after the script is written, so that the next lookup sees
        // it even if an earlier one found another program or none.
        auto p = exe_dir / "plugin" / id / program;
        write_script(p, body);
        reset_component_caches();
        return p;
    }
    // Work files of the decoders left in the cache root.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        // With an error_code, a cache root that does not exist yet gives an empty range instead of
        // an exception, which counts as nothing left over. Folders are skipped, since the work
        // files are regular files directly in the root.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(cache_root_dir(), ec))
            if (e.is_regular_file()) names.push_back(e.path().filename());
        return names;
    }
    // Reads the first three bytes of a pixel, so it works for pictures with or without further
    // channels. x is widened before the multiplication, and the caller has to keep x and y inside
    // the picture.
    static std::array<std::uint8_t, 3> rgb_at(const DecodedImage& img, std::uint32_t x,
                                              std::uint32_t y) {
        auto bpp = bytes_per_pixel(img->type());
        auto* p = img->row(y) + std::size_t{x} * bpp;
        return {p[0], p[1], p[2]};
    }

    TempHome home;
    fs::path exe_dir;
};

TEST_F(ExternalDecoders, SystemFfmpegDecodesAvifAndPsd) {
    auto avif = home.root() / "pictures/red.avif";
    fs::create_directories(avif.parent_path());
    // The colour 0xC81E28 is 200, 30, 40, the same as the PSD's, so one set of expectations serves
    // both. yuv444p keeps the colour at full resolution, and the single quotes keep the path one
    // shell word.
    std::string make =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0xC81E28:size=64x48 "
        "-frames:v 1 -c:v libaom-av1 -still-picture 1 -pix_fmt yuv444p '" +
        avif.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    auto psd = fixture("flat.psd", make_psd(24, 18, 200, 30, 40));

    // The AVIF has been through a lossy encoder and a YUV conversion, so each channel may be off
    // by 12. The PSD holds plain values and must match exactly.
    struct Case {
        fs::path path;
        std::uint32_t w, h;
        int tolerance;
    } cases[] = {{avif, 64, 48, 12}, {psd, 24, 18, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto img = decode_for_display(c.path.string());
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ((*img)->width(), c.w);
        EXPECT_EQ((*img)->height(), c.h);
        auto px = rgb_at(*img, c.w / 2, c.h / 2);
        EXPECT_NEAR(px[0], 200, c.tolerance);
        EXPECT_NEAR(px[1], 30, c.tolerance);
        EXPECT_NEAR(px[2], 40, c.tolerance);
        // The probe takes its own way to the size, without the decoded picture, and has to agree
        // with it.
        EXPECT_EQ(ffmpeg_probe_size(c.path.string()),
                  (std::pair<std::uint32_t, std::uint32_t>{c.w, c.h}));
    }
    // Width-bounded: FFmpeg scales, keeping the aspect with an even height.
    auto small = decode_with_ffmpeg(avif.string(), true, 32);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ((*small)->width(), 32u);
    // 64x48 bounded to a width of 32 is halved, which gives 48 / 2 = 24 rows.
    EXPECT_EQ((*small)->height(), 24u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExternalDecoders, FfmpegStandInDecodesHeicWithAbsolutePathsInItsOwnFolder) {
    auto bmp = fixture("out.bmp", make_bmp(6, 4, 10, 20, 30));
    auto log = home.root() / "ffmpeg.log";
    auto program = fake("ffmpeg", "ffmpeg",
                        "pwd > '" + log.string() + "'; echo \"$@\" >> '" + log.string() +
                            "'\nfor a; do last=$a; done; cp '" + bmp.string() + "' \"$last\"");
    auto heic = fixture("IMG_1.HEIC", "not really a heic");
    auto cwd = fs::current_path();
    // The relative path below only resolves from here. The old folder is restored before the first
    // ASSERT, which would otherwise return early and leave the whole test process in the temporary
    // home.
    fs::current_path(home.root());
    auto img = decode_for_display("pictures/IMG_1.HEIC");
    fs::current_path(cwd);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)->width(), 6u);
    EXPECT_EQ(rgb_at(*img, 1, 1), (std::array<std::uint8_t, 3>{10, 20, 30}));
    auto lines = read_file(log);
    // The child runs in the program's own folder, so a relative input path would point to the
    // wrong place; the next check wants both paths absolute.
    EXPECT_EQ(lines.substr(0, lines.find('\n')), program.parent_path().string());
    // For a full-size decode nothing stands between the input and -y, so this also shows that no
    // scaling filter is passed. Only the start of the output name is compared, because the rest
    // differs from run to run.
    EXPECT_NE(lines.find("-loglevel error -i " + heic.string() + " -y " +
                         cache_root_dir().string() + "/ffmpeg_out_"),
              std::string::npos)
        << lines;

    // The same unchanged file again: answered from the decoded cache, no second run.
    fs::remove(log);
    // The log was removed just before, so its absence afterwards proves that no program ran. The
    // absolute spelling of the path also has to find what the relative one stored.
    auto again = decode_for_display(heic.string());
    ASSERT_TRUE(again);
    // Compares pointers: the cache hands out the same picture, not an equal copy.
    EXPECT_EQ(again->get(), img->get());
    EXPECT_FALSE(fs::exists(log));
    // Saved anew: decoded again.
    write_file(heic, "a longer heic than before");
    // The new content has another length, so the file differs in size even if both writes fall
    // into one tick of the file system's clock.
    ASSERT_TRUE(decode_for_display(heic.string()));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExternalDecoders, FfmpegFailuresAndTheUnscaledRetry) {
    auto bmp = fixture("out.bmp", make_bmp(8, 8, 1, 2, 3));
    // AVIF: no second decoder takes over when FFmpeg fails.
    auto avif = fixture("a.avif", "x");
    // The scaled run fails; the retry without a filter writes over the same output name.
    // Like FFmpeg, the stand-in refuses to write over an existing file without -y.
    fake("ffmpeg", "ffmpeg",
         "for a; do last=$a; [ \"$a\" = -vf ] && scaled=1; [ \"$a\" = -y ] && overwrite=1; done\n"
         "if [ -e \"$last\" ] && [ -z \"$overwrite\" ]; then echo \"'$last' already exists\" >&2; "
         "exit 1; fi\n"
         "if [ -n \"$scaled\" ]; then echo partial > \"$last\"; echo 'scale failed' >&2; exit 1; "
         "fi\n"
         "cp '" +
             bmp.string() + "' \"$last\"");
    // The first run gets -vf, leaves "partial" under the output name and exits with 1. The second
    // has no -vf but meets that leftover, so it only reaches the cp if -y is passed again.
    auto img = decode_with_ffmpeg(avif.string(), true, 512);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)->width(), 8u);

    // The reported line is the first one on stderr, "first" and not "second", and a silent failure
    // gets the text for an unknown error. An exit code of 0 without an output file is not a
    // success either: the error then comes from reading the BMP.
    struct Case {
        std::string body;
        bool thumbnail;
        std::string text;
    } cases[] = {
        {"echo 'first' >&2; echo 'second' >&2; exit 1", false,
         "FFmpeg 解码失败（AVIF 格式）\n\n错误信息: first"},
        {"exit 1", false, "FFmpeg 解码失败（AVIF 格式）\n\n错误信息: 未知错误"},
        // Both runs fail: the second run's line is reported.
        {"for a; do [ \"$a\" = -vf ] && { echo scaled >&2; exit 1; }; done; echo plain >&2; exit 1",
         true, "FFmpeg 解码失败（AVIF 格式）\n\n错误信息: plain"},
        {"exit 0", false, "BMP 解码失败: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Each round overwrites the script, and fake() resets the caches. The same a.avif can be
        // used throughout, since the picture decoded above must not answer for it here.
        fake("ffmpeg", "ffmpeg", c.body);
        auto r = decode_with_ffmpeg(avif.string(), c.thumbnail, 512);
        ASSERT_FALSE(r);
        // Only the start is compared, because what follows the BMP reader's prefix is not fixed by
        // this test.
        EXPECT_EQ(r.error().substr(0, c.text.size()), c.text);
    }
    EXPECT_TRUE(leftovers().empty());

    // The file's own state is read first, so a missing file gives the system's error text and not
    // a decoder failure.
    auto r = decode_with_ffmpeg((home.root() / "missing.avif").string(), false, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "无法读取文件信息: No such file or directory");

    // No cache folder to be had: nothing is written anywhere else.
    fake("ffmpeg", "ffmpeg", "for a; do last=$a; done; echo x > \"$last\"; exit 1");
    // Without both variables no cache root can be found. This comes last in the test, because
    // leftovers() above needs the root as well.
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    r = decode_with_ffmpeg(avif.string(), false, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "创建临时目录失败: No such file or directory");
    auto in_program_folder = std::distance(fs::directory_iterator(exe_dir / "plugin/ffmpeg"), {});
    EXPECT_EQ(in_program_folder, 1);  // the program alone
}

TEST_F(ExternalDecoders, MissingComponentsStartNoChild) {
    // Nothing creates this folder, so a search along PATH finds no program, and no plug-in is put
    // in place either.
    testing::ScopedPath no_programs((home.root() / "empty").string());
    auto dng = fixture("a.dng", make_dng(8, 8));
    // The text names the component the format needs and where it comes from.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"IMG_1.HEIC",
         "无法打开 HEIC：需要 libheif-examples 软件包中的 heif-convert，或 FFmpeg "
         "插件（plugin/ffmpeg）\n\n请安装 libheif-examples 软件包后重试。"},
        {"a.heif",
         "无法打开 HEIF：需要 libheif-examples 软件包中的 heif-convert，或 FFmpeg "
         "插件（plugin/ffmpeg）\n\n请安装 libheif-examples 软件包后重试。"},
        {"a.avif",
         "无法打开 AVIF：需要 ffmpeg 软件包中的 FFmpeg，或 FFmpeg 插件（plugin/ffmpeg）\n\n请安装 "
         "ffmpeg 软件包后重试。"},
    };
    for (auto& c : cases) {
        auto file = fixture(c.name, "x");
        auto r = decode_for_display(file.string());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.text);
        // The probe has no error text to give; a missing program is the same to it as an unknown
        // size.
        EXPECT_EQ(ffmpeg_probe_size(file.string()), std::nullopt);
    }
    // The DNG is a valid one, so the refusal can only be about the missing component and not about
    // the file.
    auto r = decode_for_display(dng.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "未安装 RAW 解码组件（插件）。\n\n请打开「设置 → 插件 → RAW "
              "解码组件」，\n把组件放入插件目录后重试。");
}

// A HEIC "file" whose first bytes carry an EXIF block with orientation 6, as a phone's photos
// do beside the turn their container applies: found by the orientation reader, never applied.
std::string heic_with_exif_orientation_6() {
    // The lengths are passed explicitly because the data contains zero bytes, at which a string
    // built from the bare literal would end. Whoever changes the bytes has to change the counts
    // too.
    std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    return std::string(
               "\0\0\0\x18"
               "ftypheic\0\0\0\0mif1heic",
               24) +
           std::string(
               "\0\0\0\x06"
               "Exif\0\0",
               10) +
           tiff;
}

// The two differ by 190 in red and 180 in blue, so even the widest tolerance used below, 24,
// cannot take one for the other.
constexpr std::array<std::uint8_t, 3> kRed{220, 30, 30}, kBlue{30, 40, 210};

// Colours after a lossy step (scaling, HEVC), within `tolerance` on every channel.
bool near(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b, int tolerance = 2) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int{a[i]} - int{b[i]}) > tolerance) return false;
    return true;
}

// PATH holds only the stand-ins' folder and cp, which the stand-ins use.
class HeifRoad : public ExternalDecoders {
  protected:
    void SetUp() override {
        ExternalDecoders::SetUp();
        fs::create_directories(bin);
        fs::create_symlink("/bin/cp", bin / "cp");
    }
    // The stand-in heif-convert on PATH, or none when `body` is empty.
    void heif_convert(const std::string& body) {
        // Removing a file that is not there is no error here, so the call works in any order. The
        // caches are reset for an empty body too, as a path found before would now lead nowhere.
        fs::remove(bin / "heif-convert");
        if (!body.empty()) write_script(bin / "heif-convert", body);
        reset_component_caches();
    }
    // This one goes into the plug-in folder and not onto PATH. fake() resets the caches itself,
    // but with an empty body it is not called, hence the reset at the end.
    void ffmpeg(const std::string& body) {
        fs::remove_all(exe_dir / "plugin/ffmpeg");
        if (!body.empty()) fake("ffmpeg", "ffmpeg", body);
        reset_component_caches();
    }
    // What the stand-ins ran, one name a line, read and emptied.
    std::string runs() {
        // No log means that nothing ran and gives an empty string. Removing the file makes each
        // call report only the runs since the previous one.
        std::string text = fs::exists(log) ? read_file(log) : "";
        fs::remove(log);
        return text;
    }
    std::string note(const char* name) {
        return "echo " + std::string(name) + " >> '" + log.string() + "'; ";
    }

    // The order of these members matters: `bin` and `log` need `home` from the base class, and
    // `path` needs `bin`. PATH is thus already narrowed when SetUp() runs, and stays so for the
    // whole test.
    fs::path bin = home.root() / "bin";
    fs::path log = home.root() / "runs.log";
    testing::ScopedPath path{bin.string()};
};

TEST_F(HeifRoad, HeifConvertTakesOverWhereFfmpegCannotReadHeif) {
    // heif-convert's PNG is upright already and carries the EXIF orientation it copied.
    auto png = fixture("upright.png", testing::make_split_png(4, 2, kRed, kBlue, 6));
    auto bmp = fixture("ffmpeg.bmp", make_bmp(6, 4, 10, 20, 30));
    // Two lines on stderr, of which only the first turns up in the expected error of the "no
    // heif-convert" row.
    const std::string cannot =
        note("ffmpeg") + "echo 'moov atom not found' >&2; echo 'Invalid data' >&2; exit 1";
    const std::string decodes =
        note("ffmpeg") + "for a; do last=$a; done; cp '" + bmp.string() + "' \"$last\"";
    // heif-convert is called with the input first and the output second, so "$2" is where the PNG
    // has to go.
    const std::string converts = note("heif-convert") + "cp '" + png.string() + "' \"$2\"";
    const std::string refuses = note("heif-convert") +
                                "echo \"Could not read HEIF/AVIF file: Invalid input: No 'ftyp' "
                                "box\" >&2; exit 1";
    const std::string missing =
        "无法打开 HEIC：需要 libheif-examples 软件包中的 heif-convert，或 FFmpeg "
        "插件（plugin/ffmpeg）\n\n请安装 libheif-examples 软件包后重试。";
    // `ran` shows the road taken: FFmpeg first if it is there, then heif-convert if FFmpeg gave no
    // usable picture. The row where FFmpeg writes "x" and exits with 0 falls through just like a
    // failed run. When both fail, heif-convert's error is the one shown; when it is missing,
    // FFmpeg's error is appended to the advice to install it.
    struct Case {
        const char* what;
        std::string ffmpeg, heif_convert;
        std::string ran;
        std::uint32_t width;  // 4: heif-convert's picture, 6: FFmpeg's, 0: an error
        std::string error;
    } cases[] = {
        {"FFmpeg cannot", cannot, converts, "ffmpeg\nheif-convert\n", 4, ""},
        {"no FFmpeg", "", converts, "heif-convert\n", 4, ""},
        {"FFmpeg writes no picture", note("ffmpeg") + "for a; do last=$a; done; echo x > \"$last\"",
         converts, "ffmpeg\nheif-convert\n", 4, ""},
        {"FFmpeg reads HEIF", decodes, converts, "ffmpeg\n", 6, ""},
        {"no heif-convert", cannot, "", "ffmpeg\n", 0,
         missing + "\n\nFFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: moov atom not found"},
        {"neither reads it", cannot, refuses, "ffmpeg\nheif-convert\n", 0,
         "heif-convert 解码失败（HEIC/HEIF 格式）\n\n错误信息: Could not read HEIF/AVIF file: "
         "Invalid input: No 'ftyp' box"},
        {"no PNG written", "", note("heif-convert"), "heif-convert\n", 0, "PNG 解码失败: "},
        {"nothing", "", "", "", 0, missing},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ffmpeg(c.ffmpeg);
        heif_convert(c.heif_convert);
        // A new file each time, so the decoded cache answers none of them.
        auto heic = fixture("IMG_" + std::to_string(i++) + ".HEIC", heic_with_exif_orientation_6());
        // Makes sure the orientation really is found in this file. Otherwise the checks for an
        // unturned picture below would pass without proving anything.
        ASSERT_EQ(read_exif_orientation(heic.string()), 6);
        auto img = decode_for_display(heic.string());
        // Asked before the branch on the result, so that failures are held to the same order of
        // programs and the log is empty for the next row.
        EXPECT_EQ(runs(), c.ran);
        if (!c.width) {
            ASSERT_FALSE(img);
            EXPECT_EQ(img.error().substr(0, c.error.size()), c.error);
            continue;
        }
        ASSERT_TRUE(img) << img.error();
        EXPECT_EQ((*img)->width(), c.width);
        // FFmpeg's 6-pixel picture has a single colour, so its pixels could not show a turn; only
        // the split PNG goes on.
        if (c.width != 4) continue;
        // As heif-convert wrote it: not turned again by either EXIF block.
        EXPECT_EQ((*img)->height(), 2u);
        // Turning by orientation 6 would swap the sides, 4x2 to 2x4, and move the red half from
        // the left to the top or bottom.
        EXPECT_EQ(rgb_at(*img, 0, 1), kRed);
        EXPECT_EQ(rgb_at(*img, 3, 0), kBlue);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(HeifRoad, HeifConvertRunsLikeFfmpegAndItsPictureIsScaledForThumbnails) {
    auto png = fixture("upright.png", testing::make_split_png(8, 4, kRed, kBlue, 6));
    auto second = fixture("second.png", testing::make_split_png(2, 2, kBlue, kBlue, 0));
    // Imitates a file with several images: "${2%.png}" cuts the ending off the output name, and
    // the pictures go to "-1.png" and "-2.png", with nothing under the name asked for. The second
    // is all blue and 2x2, so picking the wrong one would show in colour and size.
    heif_convert("pwd >> '" + log.string() + "'; echo \"$@\" >> '" + log.string() +
                 "'\nout=${2%.png}\n"
                 "echo 'File contains 2 images'; cp '" +
                 png.string() + "' \"$out-1.png\"; cp '" + second.string() + "' \"$out-2.png\"");
    auto heic = fixture("IMG_7.heic", heic_with_exif_orientation_6());
    auto cwd = fs::current_path();
    fs::current_path(home.root());
    // 8x4 bounded to a width of 4 gives 4x2. The path is relative, as in the FFmpeg test, and the
    // folder is restored before the first ASSERT.
    auto thumb = decode_with_ffmpeg("pictures/IMG_7.heic", true, 4);
    fs::current_path(cwd);
    ASSERT_TRUE(thumb) << thumb.error();
    // The first picture of the two, scaled to the width asked for, upright.
    EXPECT_EQ((*thumb)->width(), 4u);
    EXPECT_EQ((*thumb)->height(), 2u);
    EXPECT_TRUE(near(rgb_at(*thumb, 0, 0), kRed));
    EXPECT_TRUE(near(rgb_at(*thumb, 3, 1), kBlue));
    // In the cache root, with absolute paths and an output name of our own.
    auto root = cache_root_dir().string();
    auto text = runs();
    auto lf = text.find('\n');
    EXPECT_EQ(text.substr(0, lf), root);
    auto args = text.substr(lf + 1);
    // The process id is part of the name, which keeps two running programs that share a cache root
    // apart.
    const auto out = root + "/heif_out_" + std::to_string(getpid()) + "_";
    // rfind with position 0 matches only at the start, so the input path has to be the first
    // argument and the output the second.
    EXPECT_EQ(args.rfind(heic.string() + " " + out, 0), 0u) << args;
    EXPECT_TRUE(args.ends_with(".png\n")) << args;
    // The full picture was kept: the full-size request that follows runs nothing.
    auto full = decode_for_display(heic.string());
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ((*full)->width(), 8u);
    EXPECT_EQ(runs(), "");
    // Both numbered PNGs must be gone, including the second one, which is never shown.
    EXPECT_TRUE(leftovers().empty());
}

// The failure on a.heic is remembered: b.heic goes straight to heif-convert, and the probe of a
// HEIC answers with nothing without starting a program. The memory covers HEIF only, so the probe
// of c.avif still runs FFmpeg, until the caches are reset.
TEST_F(HeifRoad, AnFfmpegWithoutHeifIsAskedOnceWhileHeifConvertIsThere) {
    auto png = fixture("upright.png", testing::make_split_png(4, 2, kRed, kBlue, 0));
    ffmpeg(note("ffmpeg") + "echo 'moov atom not found' >&2; exit 1");
    heif_convert(note("heif-convert") + "cp '" + png.string() + "' \"$2\"");
    // A different name for each decode, so that the decoded cache cannot answer and the log shows
    // who was asked.
    auto file = [&](const char* name) { return fixture(name, "x").string(); };
    ASSERT_TRUE(decode_for_display(file("a.heic")));
    EXPECT_EQ(runs(), "ffmpeg\nheif-convert\n");
    ASSERT_TRUE(decode_with_ffmpeg(file("b.heic"), true, 512));
    EXPECT_EQ(runs(), "heif-convert\n");
    EXPECT_EQ(ffmpeg_probe_size(file("b.heic")), std::nullopt);
    EXPECT_EQ(runs(), "");
    // Other formats still go to it.
    EXPECT_EQ(ffmpeg_probe_size(file("c.avif")), std::nullopt);
    EXPECT_EQ(runs(), "ffmpeg\n");
    // Opening the component list forgets it: a new copy may have been put in.
    reset_component_caches();
    ASSERT_TRUE(decode_for_display(file("d.heic")));
    EXPECT_EQ(runs(), "ffmpeg\nheif-convert\n");
}

// The real programs: heif-enc and heif-convert from libheif, the system's FFmpeg in front of
// them (Debian's cannot read HEIF), and a phone-like file written through libheif itself.
TEST_F(ExternalDecoders, PhoneHeicShowsUprightOnceInPictureThumbnailAndSize) {
    auto dir = home.root() / "pictures";
    // Writing this file also creates pictures/, which the two programs below need for their
    // output.
    auto png = fixture("upright.png", testing::make_split_png(128, 64, kRed, kBlue, 0));
    auto plain = dir / "plain.heic", phone = dir / "phone.heic";
    auto run = [](const std::string& command) { return std::system(command.c_str()); };
    ASSERT_EQ(run("heif-enc -q 90 -o '" + plain.string() + "' '" + png.string() + "' >/dev/null"),
              0);
    // Stored turned back, with the container's irot and EXIF orientation 6 each saying "turn".
    ASSERT_EQ(run(std::string(VISTELO_HEIC_FIXTURE) + " '" + png.string() + "' '" + phone.string() +
                  "' 6 6"),
              0);
    // Checks the fixture itself: without the EXIF orientation in the file, a picture turned twice
    // could not be noticed.
    ASSERT_EQ(read_exif_orientation(phone.string()), 6);

    // w x h with red on the left and blue on the right, after lossy steps.
    auto upright = [&](const Result<DecodedImage>& img, std::uint32_t w, std::uint32_t h,
                       int tolerance) {
        // An ASSERT inside a lambda leaves only the lambda, so after a failure the remaining
        // checks of the test still run.
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ((*img)->width(), w);
        ASSERT_EQ((*img)->height(), h);
        // Samples an eighth of the width from each side, for example x = 16 and x = 112 of 128,
        // far from the middle, where lossy steps blend the two colours.
        EXPECT_TRUE(near(rgb_at(*img, w / 8, h / 2), kRed, tolerance));
        EXPECT_TRUE(near(rgb_at(*img, w - w / 8, h / 2), kBlue, tolerance));
    };
    for (auto& file : {plain, phone}) {
        SCOPED_TRACE(file.filename().string());
        upright(decode_for_display(file.string()), 128, 64, 16);

        // A new memo for each file, so the size has to come from the file and not from an earlier
        // answer.
        DimsMemo memo;
        auto info = read_image_info(file.string(), memo);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(std::pair(info->width, info->height), std::pair(128u, 64u));

        auto thumb = generate_thumbnail(file.string(), 32, thumbs_dir());
        ASSERT_TRUE(thumb) << thumb.error();
        auto jpg = home.root() / "thumb.jpg";
        write_file(jpg, std::string(thumb->begin(), thumb->end()));
        // 128x64 bounded to 32 gives 32x16. The tolerance is wider than for the full picture,
        // because scaling and JPEG come on top of HEVC.
        upright(decode_image_file(jpg.string()), 32, 16, 24);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExternalDecoders, IdleFileLocksAreDroppedOnceMoreThan64Files) {
    testing::ScopedPath no_programs((home.root() / "empty").string());
    // Full-size decodes take their file's lock even when the decoder is then missing.
    int i = 0;
    // Loops on the count and not on a number of files, because earlier tests in the same process
    // may have left locks behind. Each file is new, since a known one would use its existing lock
    // again.
    while (raw_file_lock_count() <= 64) {
        auto f = fixture("f" + std::to_string(i++) + ".nef", "x");
        ASSERT_FALSE(decode_raw_with_dcraw(f.string(), false));
    }
    EXPECT_EQ(raw_file_lock_count(), 65u);
    // The count is over 64 when this file asks for its lock, so the 65 idle ones are dropped and
    // only its own remains.
    ASSERT_FALSE(decode_raw_with_dcraw(fixture("one-more.nef", "y").string(), false));
    EXPECT_EQ(raw_file_lock_count(), 1u);
    // Half-size decodes take no lock.
    ASSERT_FALSE(decode_raw_with_dcraw(fixture("half.nef", "z").string(), true));
    EXPECT_EQ(raw_file_lock_count(), 1u);
}

TEST_F(ExternalDecoders, SystemRawDecoderDecodesADngUnderAnyFolderName) {
    // A space, non-ASCII characters and an upper-case ending, each of which has to survive the way
    // to the child process.
    auto dng = home.root() / "照片 2024" / "shot.DNG";
    write_file(dng, make_dng(64, 48, std::pair{1, 2}));
    // The fixture's exposure is the fraction 1/2, read back as 0.5.
    EXPECT_EQ(read_baseline_exposure(dng.string()), 0.5);

    auto half = decode_raw_with_dcraw(dng.string(), true);
    ASSERT_TRUE(half) << half.error();
    EXPECT_EQ((*half)->width(), 32u);
    EXPECT_EQ((*half)->height(), 24u);

    // The half-size picture decoded just before must not answer this request: the result has to be
    // the full 64x48.
    auto full = decode_for_display(dng.string());
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ((*full)->width(), 64u);
    EXPECT_EQ((*full)->height(), 48u);
    EXPECT_EQ(read_dims_cache(dng), (DimsRecord{64, 48}));
    // A half-size request now gets the kept full-size picture.
    auto again = decode_raw_with_dcraw(dng.string(), true);
    ASSERT_TRUE(again);
    // The same object as the full picture, so a caller that asks for half size must be ready to
    // get more pixels than that.
    EXPECT_EQ(again->get(), full->get());
    EXPECT_TRUE(leftovers().empty());

    // A file the decoder cannot read: it ends with 0, writes nothing and says why.
    auto bad = fixture("bad.nef", "garbage");
    auto r = decode_for_display(bad.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("RAW 解码失败: ", 0), 0u) << r.error();
    // The decoder's own message names the file, which shows that its text is passed on and not
    // replaced by a general one.
    EXPECT_NE(r.error().find("bad.nef"), std::string::npos) << r.error();
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExternalDecoders, RawDecoderCommandLine) {
    auto log = home.root() / "raw.log";
    // Exits with 3 and prints no error, so each decode fails with the text for an unknown error
    // while the log keeps the folder and the arguments.
    fake("raw_plugin", "dcraw_emu",
         "pwd > '" + log.string() + "'; echo \"$@\" >> '" + log.string() + "'; exit 3");
    // The brightness is 2 to the power of the exposure: 1/2 gives 1.4142 and 6 gives 64. For -10
    // that would be about 0.001, but the value stops at 0.0156, which is 2 to the power of -6. An
    // exposure of 0, a denominator of 0 and no exposure at all add no -b. Where the tail begins
    // with ".tiff ", it also shows that nothing else stands between the output name and the input.
    struct Case {
        std::optional<std::pair<std::int32_t, std::int32_t>> exposure;
        bool half;
        std::string tail;
    } cases[] = {
        {std::pair{1, 2}, false, " -b 1.4142 "},  {std::pair{-10, 1}, true, " -h -b 0.0156 "},
        {std::pair{6, 1}, false, " -b 64.0000 "}, {std::pair{0, 1}, false, ".tiff "},
        {std::pair{1, 0}, false, ".tiff "},       {std::nullopt, true, ".tiff -h "},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(i);
        auto dng = fixture("shot" + std::to_string(i++) + ".dng", make_dng(8, 8, c.exposure));
        auto r = decode_raw_with_dcraw(dng.string(), c.half);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "RAW 解码失败: 未知错误");
        auto text = read_file(log);
        auto root = cache_root_dir().string();
        EXPECT_EQ(text.substr(0, text.find('\n')), root);
        auto args = text.substr(text.find('\n') + 1);
        EXPECT_EQ(args.rfind("-q 3 -w -o 1 -T -Z " + root + "/raw_out_", 0), 0u) << args;
        EXPECT_NE(args.find(c.tail + dng.string() + "\n"), std::string::npos) << args;
    }
    // An infinite exposure gives no argument, rather than text the decoder could not read as a
    // number.
    EXPECT_EQ(raw_brightness_argument(std::numeric_limits<double>::infinity()), std::nullopt);
}

// Slow: the stand-ins below wait on real time so that decodes overlap.
TEST_F(ExternalDecoders, SlowAtMostFourExternalDecodesRunAtOnce) {
    auto log = home.root() / "runs.log";
    fake("raw_plugin", "dcraw_emu", "echo run >> '" + log.string() + "'; sleep 0.3; exit 1");
    // More than twice the limit of four, so several decodes have to wait for a slot.
    constexpr int kDecodes = 9;
    std::vector<fs::path> files;
    // Different files, so no decode waits for another's file lock and the slots are the only
    // limit.
    for (int i = 0; i < kDecodes; ++i)
        files.push_back(fixture("f" + std::to_string(i) + ".arw", "x" + std::to_string(i)));
    std::atomic<bool> done{false};
    // Plain variables are enough: only the watching thread writes them, and they are read after it
    // has been joined. `done` is shared while both sides run and has to be atomic.
    std::size_t peak_children = 0, peak_slots = 0;
    std::thread watch([&] {
        while (!done) {
            peak_children = std::max(peak_children, platform::running_child_count());
            peak_slots = std::max<std::size_t>(peak_slots, decode_slots_in_use());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> decodes;
    // Half-size and full-size decodes alternate, which shows that both kinds share the same four
    // slots.
    for (int i = 0; i < kDecodes; ++i)
        decodes.emplace_back(
            [&, i] { (void)decode_raw_with_dcraw(files[i].string(), i % 2 == 0); });
    for (auto& t : decodes) t.join();
    done = true;
    watch.join();
    EXPECT_EQ(peak_children, 4u);
    EXPECT_EQ(peak_slots, 4u);
    // Every one of these decodes failed, so a failure has to give its slot back too.
    EXPECT_EQ(decode_slots_in_use(), 0u);
    auto runs = read_file(log);
    // Waiting for a slot must not lose a decode: nine files, nine lines.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), kDecodes);
}

TEST_F(ExternalDecoders, SlowSimultaneousFullDecodesOfOneFileRunTheDecoderOnce) {
    auto log = home.root() / "runs.log";
    fake("raw_plugin", "dcraw_emu",
         "echo run >> '" + log.string() + "'; sleep 0.3; exec /usr/bin/dcraw_emu \"$@\"");
    auto dng = fixture("same.dng", make_dng(32, 32));
    // Filled with failures first, so a thread that never stored its result is noticed. Each thread
    // writes only its own element, which needs no lock.
    std::vector<Result<DecodedImage>> results(3, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] { results[i] = decode_raw_with_dcraw(dng.string(), false); });
    for (auto& t : threads) t.join();
    for (auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        // All three hold the same picture object: the two that waited took over the first one's
        // result.
        EXPECT_EQ(r->get(), results[0]->get());
    }
    EXPECT_EQ(read_file(log), "run\n");
}

}  // namespace
}  // namespace vistelo
