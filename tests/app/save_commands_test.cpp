/*
 * Exercises the two commands that write pictures: one turns and mirrors a source file into a
 * destination, the other stores bytes the page already encoded. Each test builds small pictures in
 * a fresh folder, sends the command through the dispatcher, then decodes or reads back what landed
 * on disk. Refusals are checked from both sides, by the exact error text and by the folder's
 * contents, so a half-written or leftover file fails the test as well.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "base/base64.h"
#include "base/logger.h"
#include "core/src/exif_fields.h"
#include "core/src/image_loader.h"
#include "core/src/image_writer.h"
#include "src/commands/commands.h"
#include "tests/core/deep_fixtures.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/raw_fixtures.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Gives each test its own home, dispatcher and empty picture folder, with helpers that send the
// commands and inspect that folder.
class SaveCommands : public ::testing::Test {
  protected:
    SaveCommands() : d(ctx) {
        register_all_commands(d);
        fs::create_directories(dir);
    }
    testing::Reply call(const std::string& name, json args) {
        return testing::call_command(d, name, std::move(args));
    }
    // Without a quality the key is left out of the arguments, so the command's own default
    // applies.
    testing::Reply save(const fs::path& src, const fs::path& dest, int rotation,
                        bool flip_h = false, bool flip_v = false, json quality = nullptr) {
        json args{{"src", src.string()},
                  {"dest", dest.string()},
                  {"rotation", rotation},
                  {"flipH", flip_h},
                  {"flipV", flip_v}};
        if (!quality.is_null()) args["quality"] = quality;
        return call("save_oriented_image", args);
    }
    // Nothing in the folder but the files the test made or expects.
    bool only(std::initializer_list<std::string> names) const {
        // Extra files fail the name lookup and absent ones fail the count, so temporary files left
        // beside the output are caught too. The names passed in must be distinct.
        std::size_t n = 0;
        for (auto& e : fs::directory_iterator(dir)) {
            ++n;
            if (std::find(names.begin(), names.end(), e.path().filename().string()) == names.end())
                return false;
        }
        return n == names.size();
    }
    TempHome home;
    Context ctx;
    Dispatcher d;
    // Initialised from home, so it has to stay declared after it.
    fs::path dir = home.root() / "pics";
};

// 3 × 2 with a colour per pixel, so every turn and mirror puts a known colour in each corner.
const Rgb kPx[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                       {{255, 255, 0}, {0, 255, 255}, {255, 0, 255}}};
std::string corner_png() {
    std::vector<std::uint8_t> rows;
    for (auto& row : kPx)
        for (auto& px : row) rows.insert(rows.end(), px.begin(), px.end());
    return png_bytes({3, 2, 8, SPNG_COLOR_TYPE_TRUECOLOR, rows});
}

// Steps by the picture's real channel count and drops any alpha. It reads three bytes, so the
// picture needs at least three 8-bit channels.
Rgb pixel(const DecodedImage& img, std::uint32_t x, std::uint32_t y) {
    const unsigned ch = channel_count(img->type());
    const std::uint8_t* p = img->row(y) + static_cast<std::size_t>(x) * ch;
    return {p[0], p[1], p[2]};
}

// The first entry of the first quantisation table: with the standard tables it tells the quality
// (40 → 20, 92 → 3, 100 → 1).
int first_quant(const std::string& jpeg) {
    // FF DB starts a quantisation table segment. Two length bytes and one byte for precision and
    // table number follow, which puts the first entry 5 bytes after the marker. The cast keeps
    // values above 127 from turning negative where char is signed, and -1 means there is no table.
    auto at = jpeg.find("\xFF\xDB");
    return at == std::string::npos ? -1 : static_cast<std::uint8_t>(jpeg[at + 5]);
}

// Six distinct colours make the two upper corners enough to tell all eight orientations apart. A
// quarter turn clockwise brings the old bottom-left pixel, kPx[1][0], to the top left and the old
// top-left to the top right. With flipH these two swap. Mirroring before turning would put
// kPx[1][2] at the top left instead, so the case {90, true, false} pins the order.
TEST_F(SaveCommands, TurnsThenMirrorsInTheViewersOrder) {
    write_file(dir / "c.png", corner_png());
    struct Case {
        int rotation;
        bool flip_h, flip_v;
        std::uint32_t w, h;
        Rgb top_left, top_right;
    } cases[] = {
        {0, false, false, 3, 2, kPx[0][0], kPx[0][2]},
        {90, false, false, 2, 3, kPx[1][0], kPx[0][0]},
        {450, false, false, 2, 3, kPx[1][0], kPx[0][0]},  // 450 acts as 90
        {-90, false, false, 2, 3, kPx[0][2], kPx[1][2]},  // -90 acts as 270
        {270, false, false, 2, 3, kPx[0][2], kPx[1][2]},
        {180, false, false, 3, 2, kPx[1][2], kPx[1][0]},
        {0, true, false, 3, 2, kPx[0][2], kPx[0][0]},
        {0, false, true, 3, 2, kPx[1][0], kPx[1][2]},
        {90, true, false, 2, 3, kPx[0][0], kPx[1][0]},  // turned first, mirrored second
        {90, true, true, 2, 3, kPx[0][2], kPx[1][2]},
    };
    for (auto& c : cases) {
        auto r = save(dir / "c.png", dir / "out.png", c.rotation, c.flip_h, c.flip_v);
        ASSERT_TRUE(r.ok) << c.rotation << ": " << r.text;
        // The command has no result value, and its reply is the JSON text null.
        EXPECT_EQ(r.text, "null");
        auto img = decode_image_file((dir / "out.png").string());
        ASSERT_TRUE(img) << img.error();
        ASSERT_EQ((*img)->width(), c.w);
        ASSERT_EQ((*img)->height(), c.h);
        EXPECT_EQ(pixel(*img, 0, 0), c.top_left) << c.rotation << c.flip_h << c.flip_v;
        EXPECT_EQ(pixel(*img, c.w - 1, 0), c.top_right) << c.rotation << c.flip_h << c.flip_v;
    }
    // out.png was overwritten by each case, and no temporary file may remain beside it.
    EXPECT_TRUE(only({"c.png", "out.png"}));
}

// One save that works and one that is refused for its extension, with logging on. The log line
// gives the rotation as it was passed, -90 rather than 270, and the size after the turn: 3 × 2
// becomes 2x3.
TEST_F(SaveCommands, ASuccessIsLoggedWithTheOutputSize) {
    set_log_dir_provider([this] { return home.root() / "logs"; });
    set_logging_flag(true);
    write_file(dir / "c.png", corner_png());
    auto r = save(dir / "c.png", dir / "o.webp", -90, true, false);
    auto refused = save(dir / "c.png", dir / "o.bmp", 90);
    // Logging is switched off and the provider removed before any assertion. A failed ASSERT
    // leaves the test at once, and the provider would then still point at a fixture that is gone.
    set_logging_flag(false);
    set_log_dir_provider(nullptr);
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_FALSE(refused.ok);
    const auto log = read_file(home.root() / "logs" / "app.log");
    const std::string line = "[INFO] [save] oriented save " + (dir / "c.png").string() + " -> " +
                             (dir / "o.webp").string() + " (rot=-90 flipH=true flipV=false 2x3)";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("o.bmp"), std::string::npos) << log;  // only successes are logged
}

// Orientation 6 means the stored 40 × 24 pixels are shown as 24 × 40. Rotation 0 therefore saves
// 24 × 40 and rotation 90 saves 40 × 24. The saved EXIF must say upright, or a viewer would turn
// the picture a second time, and its size fields must follow the new pixels while the maker is
// kept.
TEST_F(SaveCommands, JpegKeepsItsExifUprightWithTheNewSize) {
    // A portrait photo stored sideways: 40 × 24 pixels, orientation 6.
    const std::string tiff = tiff_block({short_tag(274, {6}), ascii_tag(271, "Maker")},
                                        {short_tag(40962, {40}), short_tag(40963, {24})});
    write_file(dir / "p.jpg", with_app1(jpeg_bytes(40, 24,
                                                   [](int x, int) {
                                                       // The widest column gives 39 * 6 = 234, which still
                                                       // fits a byte.
                                                       return Rgb{std::uint8_t(x * 6), 0, 0};
                                                   }),
                                        tiff));
    ::chmod((dir / "p.jpg").c_str(), 0640);
    struct Case {
        int rotation;
        std::uint32_t w, h;
    } cases[] = {{0, 24, 40}, {90, 40, 24}};
    for (auto& c : cases) {
        // Source and destination are the same path, so the picture has to be read completely
        // before it is replaced.
        auto r = save(dir / "p.jpg", dir / "p.jpg", c.rotation);  // overwrite
        ASSERT_TRUE(r.ok) << r.text;
        auto img = decode_for_display((dir / "p.jpg").string());
        ASSERT_TRUE(img);
        EXPECT_EQ((*img)->width(), c.w);
        EXPECT_EQ((*img)->height(), c.h);
        auto exif = read_exif_block((dir / "p.jpg").string());
        ASSERT_TRUE(exif) << exif.error();
        EXPECT_EQ(exif_field_string(*exif, kExifOrientation, ExifImage::Primary), "top, left");
        EXPECT_EQ(exif_field_string(*exif, kExifPixelXDimension, ExifImage::Primary),
                  std::to_string(c.w));
        EXPECT_EQ(exif_field_string(*exif, kExifPixelYDimension, ExifImage::Primary),
                  std::to_string(c.h));
        EXPECT_EQ(exif_field_string(*exif, kExifMake, ExifImage::Primary), "Maker");
        struct stat st {};
        ::stat((dir / "p.jpg").c_str(), &st);
        // The mode set before the save must survive the overwrite. The mask drops the file type
        // bits.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        // The source is now upright: the next save turns from there.
        write_file(dir / "p.jpg", with_app1(jpeg_bytes(40, 24,
                                                       [](int x, int) {
                                                           return Rgb{std::uint8_t(x * 6), 0, 0};
                                                       }),
                                            tiff));
    }
    // A JPEG source saved as PNG or WebP carries no EXIF.
    ASSERT_TRUE(save(dir / "p.jpg", dir / "p.webp", 0).ok);
    EXPECT_FALSE(read_exif_block((dir / "p.webp").string()));
    EXPECT_TRUE(only({"p.jpg", "p.webp"}));
}

// Qualities below 40 act as 40 and those above 100 as 100, while none at all gives the same table
// as 92. The first standard entry is 16, and the usual scaling gives (16 * 125 + 50) / 100 = 20 at
// 40, (16 * 16 + 50) / 100 = 3 at 92, and 0 raised to 1 at 100.
TEST_F(SaveCommands, QualityIsClampedAndAlphaDropped) {
    // Transparent red: the JPEG keeps the colour, not a composite over white or black.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {255, 0, 0, 0});
    write_file(dir / "a.png", png_bytes({16, 16, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, rgba}));
    struct Case {
        json quality;
        int quant;
    } cases[] = {{nullptr, 3}, {10, 20}, {40, 20}, {255, 1}, {100, 1}, {92, 3}};
    for (auto& c : cases) {
        auto r = save(dir / "a.png", dir / "a.jpg", 0, false, false, c.quality);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(first_quant(read_file(dir / "a.jpg")), c.quant) << c.quality;
    }
    auto img = decode_image_file((dir / "a.jpg").string());
    ASSERT_TRUE(img);
    // Over white the green would be near 255, and over black the red near 0. The margins allow for
    // JPEG loss.
    const Rgb px = pixel(*img, 8, 8);
    EXPECT_GT(px[0], 240);
    EXPECT_LT(px[1], 16);
}

// Each refusal has its exact text, and a destination that existed before must keep its bytes. The
// cases cover an unsupported or absent extension, an animated target, a size JPEG cannot hold and
// a folder that does not exist.
TEST_F(SaveCommands, RefusalsLeaveTheDestinationAsItWas) {
    write_file(dir / "c.png", corner_png());
    write_file(dir / "anim.webp", webp_animation(4, 4, {1, 2, 3, 255}, {4, 5, 6, 255}));
    // 65536 × 1 turned by 90 is 1 × 65536, one more than a JPEG side may have. The limit therefore
    // applies to the turned size.
    write_file(dir / "wide.png", png_bytes({65536, 1, 8, SPNG_COLOR_TYPE_GRAYSCALE,
                                            std::vector<std::uint8_t>(65536, 7)}));
    write_file(dir / "keep.jpg", "old");
    struct Case {
        std::string src, dest, error;
    } cases[] = {
        {"c.png", "c.bmp", "只能保存为 JPG / PNG / WebP"},
        {"missing.png", "x.gif", "只能保存为 JPG / PNG / WebP"},  // before anything is read
        {"c.png", "noext", "只能保存为 JPG / PNG / WebP"},
        {"anim.webp", "anim.webp", std::string(kAnimatedTargetText)},
        {"wide.png", "keep.jpg", "编码失败: JPEG 的宽和高需在 1 到 65535 之间, 实际为 1x65536"},
        {"c.png", "gone/out.png", "No such file or directory"},
    };
    for (auto& c : cases) {
        // Empty stands for a destination that did not exist. Such names are covered by the folder
        // check at the end of the test.
        const std::string before = fs::exists(dir / c.dest) ? read_file(dir / c.dest) : "";
        auto r = save(dir / c.src, dir / c.dest, 90);
        ASSERT_FALSE(r.ok) << c.dest;
        EXPECT_EQ(r.text, c.error) << c.dest;
        if (!before.empty()) {
            EXPECT_EQ(read_file(dir / c.dest), before) << c.dest;
        }
    }
    auto missing = save(dir / "missing.png", dir / "out.png", 90);
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    auto bad_arg = call("save_oriented_image", {{"src", "a.png"},
                                                {"dest", "b.png"},
                                                {"rotation", "x"},
                                                {"flipH", false},
                                                {"flipV", false}});
    // Only the start is compared here, up to the argument and command names.
    EXPECT_EQ(bad_arg.text.rfind("invalid args `rotation` for command `save_oriented_image`", 0),
              0u)
        << bad_arg.text;
    // A turn the pixels cannot take is refused, not saved unturned as a success.
    for (int rotation : {45, -30, 91}) {
        auto odd = save(dir / "c.png", dir / "keep.jpg", rotation);
        EXPECT_FALSE(odd.ok);
        EXPECT_EQ(odd.text,
                  "invalid args `rotation` for command `save_oriented_image`: invalid "
                  "value: integer `" +
                      std::to_string(rotation) + "`, expected a multiple of 90");
    }
    EXPECT_EQ(read_file(dir / "keep.jpg"), "old");
    EXPECT_TRUE(only({"c.png", "anim.webp", "wide.png", "keep.jpg"}));
}

// Sixteen-bit sources must keep their full samples through a turn when saved as PNG. The same
// samples go through a PNG and a TIFF source, so both must give the same result.
TEST_F(SaveCommands, DeepPicturesAreTurnedWithTheirSamples) {
    // 3 × 2 RGB at 16 bits, saved a quarter turn clockwise: 2 × 3, each sample where it belongs.
    std::vector<std::uint16_t> samples;
    // The six base values repeat every six samples. Mixing in the index makes the repeats differ:
    // samples 0 and 6 share a base but are XORed with 0 and 96, so a swapped pixel is noticed.
    for (std::uint16_t i = 0; i < 18; ++i) samples.push_back(kDeepSamples[i % 6] ^ (i << 4));
    // Gives channel c of the turned picture at (x, y) from the old row 1 - x and column y. The new
    // top-left (0, 0) reads row 1, column 0, which starts at sample 9, the old bottom-left pixel.
    auto turned = [&](std::uint32_t x, std::uint32_t y, unsigned c) {
        return samples[((1 - x) * 3 + y) * 3 + c];  // the old pixel (y, 1 - x)
    };
    std::vector<std::uint16_t> want;
    // Rows outside and channels inside, the same order as the samples read back, so the vectors
    // compare directly.
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            for (unsigned c = 0; c < 3; ++c) want.push_back(turned(x, y, c));
    write_png16((dir / "deep.png").string(), {3, 2, PNG_COLOR_TYPE_RGB, 16, samples});
    write_tiff16((dir / "deep.tif").string(), 3, 2, 3, samples, true);
    for (const char* src : {"deep.png", "deep.tif"}) {
        auto r = save(dir / src, dir / "out.png", 90);
        ASSERT_TRUE(r.ok) << src << ": " << r.text;
        const DeepPng back = read_png((dir / "out.png").string());
        EXPECT_EQ(back.w, 2u);
        EXPECT_EQ(back.bit_depth, 16);
        EXPECT_EQ(back.samples, want) << src;
        // Eight bits keep each sample's high byte (rounded).
        r = save(dir / src, dir / "out.webp", 90);
        ASSERT_TRUE(r.ok) << src << ": " << r.text;
        auto webp = decode_image_file((dir / "out.webp").string());
        ASSERT_TRUE(webp) << webp.error();
        // Dividing by 257 maps 65535 to 255, and the 128 rounds to the nearest value: 4863 gives
        // 4991 / 257 = 19, though its high byte is 18. The match is exact, so the WebP has to be
        // lossless, and the flat index expects three channels with no padding between rows.
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ((*webp)->data()[i], (want[i] + 128u) / 257u) << src << " sample " << i;
    }
}

// Opening a pipe for reading can block until a writer comes, and /dev/zero never ends, so both
// must be refused before their contents are touched. The symlink shows that the check looks at the
// target and not at the link or its .jpg name.
TEST_F(SaveCommands, PipesAndDevicesAreRefusedAsSourceOrDestination) {
    write_file(dir / "c.png", corner_png());
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero.jpg");
    struct Case {
        std::string src, dest, refused;
    } cases[] = {
        {"pipe.png", "out.png", "pipe.png"},
        {"zero.jpg", "out.png", "zero.jpg"},
        {"c.png", "pipe.png", "pipe.png"},
        {"c.png", "zero.jpg", "zero.jpg"},
    };
    for (const auto& c : cases) {
        // On a thread of its own, with a guard far longer than a refusal takes: a call stuck in
        // the pipe fails the test instead of hanging it.
        auto reply = std::make_shared<std::promise<testing::Reply>>();
        auto answer = reply->get_future();
        // The thread is detached so that a stuck call cannot block the test at a join. The case is
        // copied and the promise shared, since the thread can outlast this pass of the loop.
        std::thread([this, c, reply] {
            reply->set_value(save(dir / c.src, dir / c.dest, 90));
        }).detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << c.src << " -> " << c.dest << " did not return";
        const auto r = answer.get();
        EXPECT_FALSE(r.ok);
        // The message must name the side that was refused, whether source or destination.
        EXPECT_NE(r.text.find("不是普通文件: " + (dir / c.refused).string()), std::string::npos)
            << r.text;
    }
    // Writing a new file over the destination's name would have replaced the pipe or the link with
    // a regular file.
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "zero.jpg"));
    EXPECT_TRUE(only({"c.png", "pipe.png", "zero.jpg"}));
}

// For a layered PSD the command answers that just a preview is available and refuses, rather than
// saving the preview as if it were the picture. The shell check skips the test where ffmpeg is not
// on the path.
TEST_F(SaveCommands, OnlyAPreviewMeansNoSave) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    write_file(dir / "layers.psd", testing::make_psd(64, 48, 10, 20, 30));
    auto r = save(dir / "layers.psd", dir / "layers.png", 90);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.text, "这张图当前只有预览可用，暂不能旋转后保存（可先进编辑模式保存）");
    EXPECT_FALSE(fs::exists(dir / "layers.png"));
}

// Bytes are stored unchanged when they match the format the extension asks for. The extension is
// compared without regard to case, as b.PNG shows. With an exifSource the saved JPEG also gets an
// EXIF segment.
TEST_F(SaveCommands, ByteSaveWritesOnlyBytesOfTheTargetsFormat) {
    write_file(dir / "exif.jpg", with_app1(jpeg_bytes(8, 8,
                                                      [](int, int) {
                                                          return Rgb{1, 2, 3};
                                                      }),
                                           orientation_block(6)));
    // A byte vector becomes a JSON array of numbers, the form used for small bodies. A plain
    // string would be taken as base64 text.
    auto bytes_of = [](const std::string& s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    const std::string png = corner_png();
    auto saved = call(
        "save_image_bytes",
        {{"data", bytes_of(png)}, {"path", (dir / "b.PNG").string()}, {"exifSource", nullptr}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    EXPECT_EQ(read_file(dir / "b.PNG"), png);
    // Pages send large bodies as base64 text rather than arrays of numbers.
    auto as_text = call("save_image_bytes",
                        {{"data", encode_base64(png)}, {"path", (dir / "t.png").string()}});
    ASSERT_TRUE(as_text.ok) << as_text.text;
    EXPECT_EQ(read_file(dir / "t.png"), png);
    const std::string jpeg = jpeg_bytes(8, 8, [](int, int) { return Rgb{9, 9, 9}; });
    auto with_exif = call("save_image_bytes", {{"data", bytes_of(jpeg)},
                                               {"path", (dir / "t.jpg").string()},
                                               {"exifSource", (dir / "exif.jpg").string()}});
    ASSERT_TRUE(with_exif.ok) << with_exif.text;
    EXPECT_EQ(read_jpeg_app1((dir / "t.jpg").string()).has_value(), true);

    // Empty data, bytes of another format and plain garbage get the same kind of error, which
    // names the extension's format. For .bmp the answer is about the extension itself, although
    // the bytes are a valid PNG.
    struct Refusal {
        std::string data;
        const char* name;
        const char* text;
    } refusals[] = {
        {"", "e.png", "数据不是 png 图片，与目标扩展名不符"},
        {png, "p.webp", "数据不是 webp 图片，与目标扩展名不符"},
        {"\x01\x02\x03", "x.jpg", "数据不是 jpg 图片，与目标扩展名不符"},
        {png, "p.bmp", "只能保存为 JPG / PNG / WebP"},
    };
    for (const auto& r : refusals) {
        auto reply = call("save_image_bytes",
                          {{"data", bytes_of(r.data)}, {"path", (dir / r.name).string()}});
        EXPECT_FALSE(reply.ok) << r.name;
        EXPECT_EQ(reply.text, r.text) << r.name;
    }
    // None of the refused names may exist, not even as an empty file.
    EXPECT_TRUE(only({"exif.jpg", "b.PNG", "t.png", "t.jpg"}));
}

}  // namespace
}  // namespace vistelo
