// The FFmpeg and RAW decoders with the real programs from the system (ffmpeg, dcraw_emu) and
// with stand-ins written as shell scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/src/format_converter/cache_records.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/image_loader/raw.h"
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
    void SetUp() override {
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

    fs::path fixture(const std::string& name, const std::string& bytes) {
        auto p = home.root() / "pictures" / name;
        write_file(p, bytes);
        return p;
    }
    // A stand-in program in the component's plug-in folder, so it is found before the system's.
    fs::path fake(const char* id, const char* program, const std::string& body) {
        auto p = exe_dir / "plugin" / id / program;
        write_script(p, body);
        reset_component_caches();
        return p;
    }
    // Work files of the decoders left in the cache root.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(cache_root_dir(), ec))
            if (e.is_regular_file()) names.push_back(e.path().filename());
        return names;
    }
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
    std::string make =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0xC81E28:size=64x48 "
        "-frames:v 1 -c:v libaom-av1 -still-picture 1 -pix_fmt yuv444p '" +
        avif.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    auto psd = fixture("flat.psd", make_psd(24, 18, 200, 30, 40));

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
        EXPECT_EQ(ffmpeg_probe_size(c.path.string()),
                  (std::pair<std::uint32_t, std::uint32_t>{c.w, c.h}));
    }
    // Width-bounded: FFmpeg scales, keeping the aspect with an even height.
    auto small = decode_with_ffmpeg(avif.string(), true, 32);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ((*small)->width(), 32u);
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
    fs::current_path(home.root());
    auto img = decode_for_display("pictures/IMG_1.HEIC");
    fs::current_path(cwd);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)->width(), 6u);
    EXPECT_EQ(rgb_at(*img, 1, 1), (std::array<std::uint8_t, 3>{10, 20, 30}));
    auto lines = read_file(log);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), program.parent_path().string());
    EXPECT_NE(lines.find("-loglevel error -i " + heic.string() + " -y " +
                         cache_root_dir().string() + "/ffmpeg_out_"),
              std::string::npos)
        << lines;

    // The same unchanged file again: answered from the decoded cache, no second run.
    fs::remove(log);
    auto again = decode_for_display(heic.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), img->get());
    EXPECT_FALSE(fs::exists(log));
    // Saved anew: decoded again.
    write_file(heic, "a longer heic than before");
    ASSERT_TRUE(decode_for_display(heic.string()));
    EXPECT_TRUE(fs::exists(log));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExternalDecoders, FfmpegFailuresAndTheUnscaledRetry) {
    auto bmp = fixture("out.bmp", make_bmp(8, 8, 1, 2, 3));
    auto heic = fixture("a.heic", "x");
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
    auto img = decode_with_ffmpeg(heic.string(), true, 512);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)->width(), 8u);

    struct Case {
        std::string body;
        bool thumbnail;
        std::string text;
    } cases[] = {
        {"echo 'first' >&2; echo 'second' >&2; exit 1", false,
         "FFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: first"},
        {"exit 1", false, "FFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: 未知错误"},
        // Both runs fail: the second run's line is reported.
        {"for a; do [ \"$a\" = -vf ] && { echo scaled >&2; exit 1; }; done; echo plain >&2; exit 1",
         true, "FFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: plain"},
        {"exit 0", false, "BMP 解码失败: "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        fake("ffmpeg", "ffmpeg", c.body);
        auto r = decode_with_ffmpeg(heic.string(), c.thumbnail, 512);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().substr(0, c.text.size()), c.text);
    }
    EXPECT_TRUE(leftovers().empty());

    auto r = decode_with_ffmpeg((home.root() / "missing.heic").string(), false, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "无法读取文件信息: No such file or directory");

    // No cache folder to be had: nothing is written anywhere else.
    fake("ffmpeg", "ffmpeg", "for a; do last=$a; done; echo x > \"$last\"; exit 1");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    r = decode_with_ffmpeg(heic.string(), false, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "创建临时目录失败: No such file or directory");
    auto in_program_folder = std::distance(fs::directory_iterator(exe_dir / "plugin/ffmpeg"), {});
    EXPECT_EQ(in_program_folder, 1);  // the program alone
}

TEST_F(ExternalDecoders, MissingComponentsStartNoChild) {
    testing::ScopedPath no_programs((home.root() / "empty").string());
    auto heic = fixture("a.heic", "x");
    auto dng = fixture("a.dng", make_dng(8, 8));
    auto r = decode_for_display(heic.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "未找到 HEIC/AVIF/PSD 解码组件（plugin/ffmpeg/ffmpeg），请重新安装程序");
    EXPECT_EQ(ffmpeg_probe_size(heic.string()), std::nullopt);
    r = decode_for_display(dng.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "未安装 RAW 解码组件（插件）。\n\n请打开「设置 → 插件 → RAW "
              "解码组件」，\n把组件放入插件目录后重试。");
}

TEST_F(ExternalDecoders, IdleFileLocksAreDroppedOnceMoreThan64Files) {
    testing::ScopedPath no_programs((home.root() / "empty").string());
    // Full-size decodes take their file's lock even when the decoder is then missing.
    int i = 0;
    while (raw_file_lock_count() <= 64) {
        auto f = fixture("f" + std::to_string(i++) + ".nef", "x");
        ASSERT_FALSE(decode_raw_with_dcraw(f.string(), false));
    }
    EXPECT_EQ(raw_file_lock_count(), 65u);
    ASSERT_FALSE(decode_raw_with_dcraw(fixture("one-more.nef", "y").string(), false));
    EXPECT_EQ(raw_file_lock_count(), 1u);
    // Half-size decodes take no lock.
    ASSERT_FALSE(decode_raw_with_dcraw(fixture("half.nef", "z").string(), true));
    EXPECT_EQ(raw_file_lock_count(), 1u);
}

TEST_F(ExternalDecoders, SystemRawDecoderDecodesADngUnderAnyFolderName) {
    auto dng = home.root() / "照片 2024" / "shot.DNG";
    write_file(dng, make_dng(64, 48, std::pair{1, 2}));
    EXPECT_EQ(read_baseline_exposure(dng.string()), 0.5);

    auto half = decode_raw_with_dcraw(dng.string(), true);
    ASSERT_TRUE(half) << half.error();
    EXPECT_EQ((*half)->width(), 32u);
    EXPECT_EQ((*half)->height(), 24u);

    auto full = decode_for_display(dng.string());
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ((*full)->width(), 64u);
    EXPECT_EQ((*full)->height(), 48u);
    EXPECT_EQ(read_dims_cache(dng), (DimsRecord{64, 48}));
    // A half-size request now gets the kept full-size picture.
    auto again = decode_raw_with_dcraw(dng.string(), true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), full->get());
    EXPECT_TRUE(leftovers().empty());

    // A file the decoder cannot read: it ends with 0, writes nothing and says why.
    auto bad = fixture("bad.nef", "garbage");
    auto r = decode_for_display(bad.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("RAW 解码失败: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("bad.nef"), std::string::npos) << r.error();
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ExternalDecoders, RawDecoderCommandLine) {
    auto log = home.root() / "raw.log";
    fake("raw_plugin", "dcraw_emu",
         "pwd > '" + log.string() + "'; echo \"$@\" >> '" + log.string() + "'; exit 3");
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
    EXPECT_EQ(raw_brightness_argument(std::numeric_limits<double>::infinity()), std::nullopt);
}

// Slow: the stand-ins below wait on real time so that decodes overlap.
TEST_F(ExternalDecoders, SlowAtMostFourExternalDecodesRunAtOnce) {
    auto log = home.root() / "runs.log";
    fake("raw_plugin", "dcraw_emu", "echo run >> '" + log.string() + "'; sleep 0.3; exit 1");
    constexpr int kDecodes = 9;
    std::vector<fs::path> files;
    for (int i = 0; i < kDecodes; ++i)
        files.push_back(fixture("f" + std::to_string(i) + ".arw", "x" + std::to_string(i)));
    std::atomic<bool> done{false};
    std::size_t peak_children = 0, peak_slots = 0;
    std::thread watch([&] {
        while (!done) {
            peak_children = std::max(peak_children, platform::running_child_count());
            peak_slots = std::max<std::size_t>(peak_slots, decode_slots_in_use());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> decodes;
    for (int i = 0; i < kDecodes; ++i)
        decodes.emplace_back(
            [&, i] { (void)decode_raw_with_dcraw(files[i].string(), i % 2 == 0); });
    for (auto& t : decodes) t.join();
    done = true;
    watch.join();
    EXPECT_EQ(peak_children, 4u);
    EXPECT_EQ(peak_slots, 4u);
    EXPECT_EQ(decode_slots_in_use(), 0u);
    auto runs = read_file(log);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), kDecodes);
}

TEST_F(ExternalDecoders, SlowSimultaneousFullDecodesOfOneFileRunTheDecoderOnce) {
    auto log = home.root() / "runs.log";
    fake("raw_plugin", "dcraw_emu",
         "echo run >> '" + log.string() + "'; sleep 0.3; exec /usr/bin/dcraw_emu \"$@\"");
    auto dng = fixture("same.dng", make_dng(32, 32));
    std::vector<Result<DecodedImage>> results(3, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] { results[i] = decode_raw_with_dcraw(dng.string(), false); });
    for (auto& t : threads) t.join();
    for (auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->get(), results[0]->get());
    }
    EXPECT_EQ(read_file(log), "run\n");
}

}  // namespace
}  // namespace vistelo
