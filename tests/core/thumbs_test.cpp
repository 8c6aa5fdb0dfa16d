/*
 * Checks the path from a picture on disk to a thumbnail: generate_thumbnail() answers JPEG bytes
 * and leaves the same bytes in a cache folder, under a key made of path, size and file metadata.
 * The tests write sources with encode_image() or as raw bytes, then decode the answer again, so
 * they judge dimensions and colours rather than encoded bytes. Colours get a tolerance of 8
 * because JPEG is lossy. Other tests call the key, trimming, size and clearing functions directly,
 * using sparse files where the cache has to look large. A fixture gives each test its own
 * temporary home, so no cache entry passes from one test to another.
 */
#include "core/src/thumbs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/text.h"
#include "core/src/encode_image.h"
#include "core/src/format_converter/cache_key.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/components.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/raw_fixtures.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// A picture whose every pixel is `px` (as many bytes as the colour type has per pixel).
DecodedImage solid(ColorType type, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
    // px.size() is the pixel stride below, so it must equal the bytes per pixel of the type: 3 for
    // Rgb8, 4 for Rgba8 and La16. A longer px would write past the last pixel of a row.
    auto buf = ImageBuffer::create(type, w, h).value();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            std::copy(px.begin(), px.end(), buf->row(y) + x * px.size());
    return buf;
}

void write_picture(const fs::path& path, const DecodedImage& picture) {
    fs::create_directories(path.parent_path());
    auto r = encode_image(picture, path.string(), 95);
    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper: the
    // calling test goes on.
    ASSERT_TRUE(r) << r.error();
}

// Decodes thumbnail bytes through the program's own reader.
DecodedImage decode_bytes(const std::vector<std::uint8_t>& bytes, const fs::path& scratch) {
    write_file(scratch, std::string(bytes.begin(), bytes.end()));
    auto r = decode_image_file(scratch.string());
    // EXPECT, not ASSERT, because this function returns a value. A failed decode is recorded and
    // answered as null, so callers check the picture before reading its pixels.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
}

// Lists the top level only, folders included, in no fixed order. The iterator throws when the
// folder does not exist.
std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

TEST(ThumbKey, HashesItsOwnSequence) {
    struct stat meta {};
    // Eight different bytes, so a wrong byte order or a dropped byte changes the hash; the
    // little-endian form appended below runs 08, 07 down to 01.
    meta.st_size = 0x0102030405060708;
    meta.st_mtim = {1, 500};  // 1 s and 500 ns after 1970
    std::string bytes = "/p/a.jpg";
    bytes += '\xFF';
    // The length is passed because a string built from a bare literal ends at its first zero byte:
    // 400 is 0x190, stored as 90 01 00 00.
    bytes += std::string("\x90\x01\x00\x00", 4);  // 400
    bytes += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
    bytes += std::string("\x01\0\0\0\0\0\0\0", 8);
    // One second is 10,000,000 steps of 100 ns and the 500 ns are 5 more; the large constant is
    // the distance from 1601 to 1970.
    std::uint64_t t = 116444736000000000ull + 10000000ull + 5;  // 100 ns steps since 1601
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((t >> (8 * i)) & 0xFF);
    bytes += std::string("\x05\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(thumb_cache_key("/p/a.jpg", 400, &meta), hex_key(siphash13(bytes)));

    // Without metadata the file size, the eight bytes that start with 1 and the time all drop out;
    // the path, the separator, the thumbnail size and the closing eight bytes stay.
    std::string no_meta = "/p/a.jpg";
    no_meta += '\xFF';
    no_meta += std::string("\x90\x01\x00\x00", 4);
    no_meta += std::string("\x05\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(thumb_cache_key("/p/a.jpg", 400, nullptr), hex_key(siphash13(no_meta)));

    // The path counts exactly as received.
    EXPECT_NE(thumb_cache_key("/p//a.jpg", 400, &meta), thumb_cache_key("/p/a.jpg", 400, &meta));
    EXPECT_NE(thumb_cache_key("/p/a.jpg", 256, &meta), thumb_cache_key("/p/a.jpg", 384, &meta));
    // A 64-bit hash written in hexadecimal, leading zeros kept.
    EXPECT_EQ(thumb_cache_key("/p/a.jpg", 400, &meta).size(), 16u);
}

class ThumbsTest : public ::testing::Test {
  protected:
    // Only builds the path. The folder appears once a thumbnail is stored or a test creates it,
    // and SizeAndClear relies on it being absent at first.
    fs::path dir() const { return home.cache() / "vistelo" / "thumbs"; }
    fs::path src(const std::string& name) const { return home.root() / "pics" / name; }
    TempHome home;
};

// The longer side becomes the requested size and the other follows in proportion: 50 x 200 at 64
// scales by 0.32 to 16 x 64. For 3000 x 2 at 300 the height would be 0.2, so it is held at 1.
TEST_F(ThumbsTest, ScalesToFitEnlargingSmallPictures) {
    struct Case {
        std::uint32_t w, h, size, out_w, out_h;
    } cases[] = {
        {100, 50, 400, 400, 200},  // enlarged
        {1000, 500, 100, 100, 50}, {50, 200, 64, 16, 64},
        {64, 64, 64, 64, 64},      {3000, 2, 300, 300, 1},  // never below one pixel
    };
    for (const auto& c : cases) {
        auto file = src(format_text("{}x{}.png", c.w, c.h));
        write_picture(file, solid(ColorType::Rgb8, c.w, c.h, {10, 200, 30}));
        auto jpeg = generate_thumbnail(file.string(), c.size, dir());
        ASSERT_TRUE(jpeg) << jpeg.error();
        auto img = decode_bytes(*jpeg, home.root() / "out.jpg");
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width(), c.out_w) << file;
        EXPECT_EQ(img->height(), c.out_h) << file;
    }
}

TEST_F(ThumbsTest, LargeJpegIsScaledAndTurnedUpright) {
    // A 1600 x 800 JPEG stored sideways (orientation 6: turn 90° clockwise to show it).
    auto plain = src("plain.jpg");
    write_picture(plain, solid(ColorType::Rgb8, 1600, 800, {200, 40, 40}));
    std::string jpeg = read_file(plain);
    std::string app1 = std::string("Exif\0\0", 6) + fixtures::orientation_block(6);
    std::string seg = "\xFF\xE1";
    // A JPEG segment length counts its own two bytes but not the marker, hence the + 2; it is
    // stored high byte first.
    fixtures::put16(seg, static_cast<std::uint16_t>(app1.size() + 2), true);
    // The EXIF segment goes right behind the two-byte start-of-image marker; everything after that
    // is the plain file unchanged.
    write_file(src("turned.jpg"), jpeg.substr(0, 2) + seg + app1 + jpeg.substr(2));

    auto thumb = generate_thumbnail(src("turned.jpg").string(), 200, dir());
    ASSERT_TRUE(thumb) << thumb.error();
    auto img = decode_bytes(*thumb, home.root() / "out.jpg");
    ASSERT_TRUE(img);
    // Turned upright the picture is 800 x 1600, so a size of 200 gives 100 x 200. Ignoring the
    // orientation would give 200 x 100.
    EXPECT_EQ(img->width(), 100u);
    EXPECT_EQ(img->height(), 200u);
    // The centre pixel: row 100, column 50, three bytes per pixel.
    const std::uint8_t* mid = img->row(100) + 50 * 3;
    EXPECT_NEAR(mid[0], 200, 8);
    EXPECT_NEAR(mid[1], 40, 8);
}

TEST_F(ThumbsTest, AlphaIsDroppedWithoutBlending) {
    // Fully transparent pixels still carry a colour; the thumbnail shows that colour.
    auto file = src("clear.png");
    // With alpha 0, blending would leave nothing of this red but the background, so the colour
    // checks below tell the two apart.
    write_picture(file, solid(ColorType::Rgba8, 32, 32, {250, 10, 10, 0}));
    auto jpeg = generate_thumbnail(file.string(), 32, dir());
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto img = decode_bytes(*jpeg, home.root() / "out.jpg");
    ASSERT_TRUE(img);
    const std::uint8_t* p = img->row(16) + 16 * 3;
    EXPECT_NEAR(p[0], 250, 8);
    EXPECT_NEAR(p[1], 10, 8);
    EXPECT_NEAR(p[2], 10, 8);

    // 16-bit grey with alpha becomes 8-bit RGB the same way.
    auto grey = thumbnail_picture(solid(ColorType::La16, 4, 4, {0x00, 0x80, 0x00, 0x00}), 4);
    ASSERT_TRUE(grey);
    EXPECT_EQ((*grey)->type(), ColorType::Rgb8);
    // The bytes 00 80 are the little-endian grey 0x8000, half of the 16-bit range, which is 128 in
    // 8 bits. The zero alpha does not darken it.
    EXPECT_EQ((*grey)->row(0)[0], 128);
}

TEST_F(ThumbsTest, CacheHitsMissesAndBrokenFiles) {
    auto file = src("a.png");
    write_picture(file, solid(ColorType::Rgb8, 40, 20, {1, 2, 3}));
    auto first = generate_thumbnail(file.string(), 256, dir());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(generate_thumbnail(file.string(), 384, dir()));
    EXPECT_EQ(files_in(dir()).size(), 2u) << "each size step has its own file";
    struct stat dir_st;
    ASSERT_EQ(stat(dir().c_str(), &dir_st), 0);
    // The thumbnail store created this folder itself, and it must be open to its owner alone.
    EXPECT_EQ(dir_st.st_mode & 0777, 0700u);

    // Junk of the same size and time answers from the cache: nothing is decoded.
    struct stat st;
    // Taken before the file is overwritten: it supplies the length and time to restore, and later
    // the key of the cached file.
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Size and modification time are both part of the key. The junk therefore keeps the old
    // length, and the time that writing changes is put back below.
    write_file(file, std::string(static_cast<std::size_t>(st.st_size), 'j'));
    timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto hit = generate_thumbnail(file.string(), 256, dir());
    ASSERT_TRUE(hit) << hit.error();
    EXPECT_EQ(*hit, *first);

    // A cache file cut short or emptied is made again, never served.
    fs::path cached = dir() / thumb_cache_key(file.string(), 256, &st);
    ASSERT_TRUE(fs::exists(cached));
    for (std::size_t keep : {first->size() / 2, std::size_t{0}}) {
        // The source is still junk, so an error proves that the damaged entry was rejected and the
        // source opened. resize_file() throws on a missing file, so the second round also needs
        // the entry to survive the first failure.
        fs::resize_file(cached, keep);
        auto again = generate_thumbnail(file.string(), 256, dir());
        ASSERT_FALSE(again) << "the junk source had to be decoded";
        // rfind() with position 0 matches at the start only, which makes this a prefix test; the
        // reason after the prefix is left open.
        EXPECT_EQ(again.error().rfind("打开图片失败: ", 0), 0u) << again.error();
    }

    // A touched file misses: a new time is a new key.
    write_picture(file, solid(ColorType::Rgb8, 40, 20, {1, 2, 3}));
    // Ten seconds later is certain to differ from the first time, whereas the rewrite alone could
    // fall close to it.
    timespec later[2] = {{st.st_mtim.tv_sec + 10, 0}, {st.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    ASSERT_TRUE(generate_thumbnail(file.string(), 256, dir()));
    // Two entries of the old time, for 256 and 384, and one of the new time. The emptied entry
    // still counts, as a new key does not remove the old one.
    EXPECT_EQ(files_in(dir()).size(), 3u);
}

TEST_F(ThumbsTest, RefusesWhatIsNoImageOrTooLarge) {
    fs::create_directories(src("folder.jpg"));
    write_file(src("notes.txt"), "x");
    write_file(src(".jpg"), "x");
    // None of these names has an extension of a picture format: a name that is just ".jpg" counts
    // as having none.
    for (const fs::path& p : {src("notes.txt"), src(".jpg"), home.root() / "pics"}) {
        auto r = generate_thumbnail(p.string(), 400, dir());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "不支持的图片格式") << p;
    }
    // The name passes the extension check here, so the refusal comes from opening the folder and
    // carries the other message.
    auto folder = generate_thumbnail(src("folder.jpg").string(), 400, dir());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().rfind("打开图片失败: ", 0), 0u) << folder.error();
    auto missing = generate_thumbnail(src("missing.png").string(), 400, dir());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("打开图片失败: ", 0), 0u) << missing.error();

    write_picture(src("ok.png"), solid(ColorType::Rgb8, 4, 4, {0, 0, 0}));
    auto big = generate_thumbnail(src("ok.png").string(), kMaxThumbSize + 1, dir());
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("2048"), std::string::npos) << big.error();
    // The limit itself is allowed; only sizes above it are refused.
    EXPECT_TRUE(generate_thumbnail(src("ok.png").string(), kMaxThumbSize, dir()));
}

TEST_F(ThumbsTest, ConcurrentRequestsForOneKeyNeverMix) {
    auto file = src("same.png");
    write_picture(file, solid(ColorType::Rgb8, 300, 200, {90, 90, 200}));
    std::vector<std::thread> threads;
    std::vector<std::vector<std::uint8_t>> replies(8);
    // The vector has its full length before any thread starts, so each thread writes an element of
    // its own and no lock is needed. A failed request becomes an empty reply.
    for (std::size_t i = 0; i < replies.size(); ++i)
        threads.emplace_back(
            [&, i] { replies[i] = generate_thumbnail(file.string(), 120, dir()).value_or({}); });
    for (auto& t : threads) t.join();
    for (auto& r : replies) EXPECT_EQ(r, replies[0]);
    // Eight failures would also compare equal, so the replies must hold something.
    ASSERT_FALSE(replies[0].empty());
    auto left = files_in(dir());
    ASSERT_EQ(left.size(), 1u) << "no temporary file is left behind";
    std::string stored = read_file(left[0]);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.end()), replies[0]);
}

TEST_F(ThumbsTest, StoreWithoutAFolderStillAnswers) {
    write_picture(src("x.png"), solid(ColorType::Rgb8, 8, 8, {0, 0, 0}));
    // A plain file in the middle of the path makes creating the folder fail even for root, which
    // permissions would not. The thumbnail must still be answered, just not stored.
    write_file(home.root() / "blocker", "a file where the folder should be");
    EXPECT_TRUE(generate_thumbnail(src("x.png").string(), 16, home.root() / "blocker" / "thumbs"));
}

TEST_F(ThumbsTest, CameraRawAndComponentFormats) {
    // A RAW file whose embedded JPEG preview serves the thumbnail: no RAW decoder runs.
    write_picture(src("preview.jpg"), solid(ColorType::Rgb8, 300, 200, {30, 160, 220}));
    std::string preview = read_file(src("preview.jpg"));
    // The filler around the preview is no RAW structure, so a thumbnail of the right shape and
    // colour can come only from the embedded JPEG.
    write_file(src("shot.nef"), std::string(4096, '\x11') + preview + std::string(2048, '\x22'));
    auto raw = generate_thumbnail(src("shot.nef").string(), 150, dir());
    ASSERT_TRUE(raw) << raw.error();
    auto img = decode_bytes(*raw, home.root() / "out.jpg");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), 150u);
    EXPECT_EQ(img->height(), 100u);
    EXPECT_NEAR(img->row(50)[75 * 3 + 2], 220, 8);

    // A DNG without a preview goes through the RAW decoder, and a PSD through FFmpeg.
    write_file(src("plain.dng"), testing::make_dng(64, 48));
    auto dng = generate_thumbnail(src("plain.dng").string(), 40, dir());
    ASSERT_TRUE(dng) << dng.error();
    auto dimg = decode_bytes(*dng, home.root() / "out.jpg");
    ASSERT_TRUE(dimg);
    EXPECT_EQ(dimg->width(), 40u);
    // 64 x 48 at 40 scales by 0.625, giving 40 x 30.
    EXPECT_EQ(dimg->height(), 30u);

    write_file(src("layers.psd"), testing::make_psd(80, 40, 250, 200, 10));
    auto psd = generate_thumbnail(src("layers.psd").string(), 40, dir());
    ASSERT_TRUE(psd) << psd.error();
    auto pimg = decode_bytes(*psd, home.root() / "out.jpg");
    ASSERT_TRUE(pimg);
    EXPECT_EQ(pimg->width(), 40u);
    EXPECT_EQ(pimg->height(), 20u);
    EXPECT_NEAR(pimg->row(10)[20 * 3], 250, 8);
}

TEST_F(ThumbsTest, AMissingComponentIsNamedUntilItIsInstalled) {
    // A portable copy without components, and no system programs on PATH.
    fs::path exe_dir = home.root() / "app";
    fs::create_directories(exe_dir);
    // The lambda refers to locals of this test, so the provider has to be taken back before they
    // go out of scope.
    set_component_locations_provider([&] {
        return Locations{exe_dir, home.config(), home.data()};
    });
    // Forgets what earlier tests found, so the search runs again with the new folders and PATH.
    reset_component_caches();
    testing::ScopedPath no_system_programs("/nonexistent");

    write_file(src("a.heic"), "not decoded");
    auto missing = generate_thumbnail(src("a.heic").string(), 100, dir());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "无法打开 HEIC：需要 libheif-examples 软件包中的 heif-convert，或 FFmpeg "
              "插件（plugin/ffmpeg）\n\n请安装 libheif-examples 软件包后重试。");
    write_file(src("b.cr2"), "x");
    auto raw = generate_thumbnail(src("b.cr2").string(), 100, dir());
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().rfind("未安装 RAW 解码组件", 0), 0u) << raw.error();

    // An FFmpeg stand-in that answers with a BMP of 200 x 100.
    fs::path bmp = home.root() / "out.bmp";
    write_file(bmp, testing::make_bmp(200, 100, 10, 20, 30));
    // The loop leaves the last argument in `last`, which is taken as the output file. cp is named
    // by its full path because PATH leads nowhere in this test.
    testing::write_script(exe_dir / "plugin" / "ffmpeg" / "ffmpeg",
                          "for a; do last=$a; done; /bin/cp '" + bmp.string() + "' \"$last\"");
    // Without this the earlier "missing" answer could be remembered and the new program not be
    // looked for.
    reset_component_caches();
    auto ok = generate_thumbnail(src("a.heic").string(), 100, dir());
    EXPECT_TRUE(ok) << ok.error();

    set_component_locations_provider(nullptr);
    reset_component_caches();
}

// Sparse files give the clean-up hundreds of megabytes to count without writing them.
void sized_file(const fs::path& p, std::uint64_t bytes, time_t mtime) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so the file system need not allocate blocks for it.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    ::close(fd);
    // The times are set last, since changing the length would set the modification time to now.
    timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

TEST_F(ThumbsTest, CleanUpRemovesTheOldestDownToItsBound) {
    fs::create_directories(dir());
    // The names use i * 7 % 30, which gives each of the 30 files a different one because 7 and 30
    // share no factor. Age order and name order differ, so sorting by name would remove the wrong
    // files.
    constexpr std::uint64_t kMiB = 1 << 20;
    // 30 files of 10 MiB, written oldest first in a shuffled order of names.
    for (int i = 0; i < 30; ++i)
        sized_file(dir() / ("f" + std::to_string((i * 7) % 30)), 10 * kMiB, 1000000 + i * 60);
    fs::create_directories(dir() / "sub");
    // Older and larger than the rest: a clean-up that entered subfolders would remove it first,
    // and counting it would change the total.
    sized_file(dir() / "sub" / "inner", 50 * kMiB, 1);
    trim_thumb_cache(dir());
    // Eleven files go, 300 - 110 = 190 MiB; removing ten would leave 200. The survivors are
    // therefore those with i of 11 and up.
    EXPECT_EQ(thumb_cache_size(dir()).value(), 190 * kMiB);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(fs::exists(dir() / ("f" + std::to_string((i * 7) % 30))), i >= 11) << i;
    EXPECT_TRUE(fs::exists(dir() / "sub" / "inner"));

    // At or below the high bound nothing goes.
    trim_thumb_cache(dir(), ThumbCacheBounds{190 * kMiB, 10 * kMiB});
    // The total equals the high bound exactly. Had that started a clean-up, the low bound of 10
    // MiB would have removed nearly everything.
    EXPECT_EQ(thumb_cache_size(dir()).value(), 190 * kMiB);
}

TEST_F(ThumbsTest, SizeAndClear) {
    auto missing = thumb_cache_size(dir());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    ASSERT_TRUE(clear_thumb_cache(dir()));
    // Clearing a folder that does not exist succeeds and leaves an empty one, so its size can now
    // be read.
    EXPECT_EQ(thumb_cache_size(dir()).value(), 0u);
    write_file(dir() / "a", "12345");
    write_file(dir() / "sub" / "b", "123");
    write_file(home.root() / "outside", "1234567");
    fs::create_symlink(home.root() / "outside", dir() / "link");
    // Just the 5 bytes of "a": neither the file in the subfolder nor the target of the link is
    // counted.
    EXPECT_EQ(thumb_cache_size(dir()).value(), 5u);
    ASSERT_TRUE(clear_thumb_cache(dir()));
    EXPECT_EQ(thumb_cache_size(dir()).value(), 0u);
    EXPECT_TRUE(fs::exists(home.root() / "outside")) << "a link is removed, not followed";
}

}  // namespace
}  // namespace vistelo
