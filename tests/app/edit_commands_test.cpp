/*
 * Drives the resize, compress, convert and watermark commands through a Dispatcher on small
 * pictures written to a temporary folder. The first two tests call the functions that choose an
 * output's path and size directly, since the commands' results rest on them. The others check the
 * reply first and then the disk: file names, decoded size, EXIF fields, permission bits or single
 * pixels. Several end by listing the folder, so that a refused edit is seen to leave nothing
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/src/edit_output.h"
#include "core/src/exif_fields.h"
#include "core/src/image_loader.h"
#include "src/commands/commands.h"
#include "src/commands/edit.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

class EditCommands : public ::testing::Test {
  protected:
    // `dir` is built from `home`, which is declared first. The body runs after the member
    // initializers, so the path is set by the time the folder is created.
    EditCommands() : d(ctx) {
        register_all_commands(d);
        fs::create_directories(dir);
    }
    testing::Reply call(const std::string& name, json args) {
        return testing::call_command(d, name, std::move(args));
    }
    std::string p(const std::string& name) const { return (dir / name).string(); }
    // The names in the folder: no temporary folder may be left among them.
    std::set<std::string> names() const {
        // Directory order is unspecified, and a set lets the result be compared with a plain list
        // of expected names.
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
    static json path_of(const fs::path& path) { return json(path.string()); }
    TempHome home;
    Context ctx;
    Dispatcher d;
    fs::path dir = home.root() / "pics";
};

// Red climbs by 7 a column and green by 5 a row, both wrapping at 256: column 37 gives 259, stored
// as 3.
std::string grey_jpeg(int w, int h) {
    return jpeg_bytes(w, h, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5), 90};
    });
}

// Tag 274 with value 6 marks the picture as stored on its side, so w x h is shown as h x w. The
// recorded pixel sizes are 1 x 1, which fits none of the outputs, so a block copied without
// updating them would be noticed.
std::string exif_jpeg(int w, int h) {
    return with_app1(grey_jpeg(w, h), tiff_block({short_tag(274, {6}), ascii_tag(271, "Maker")},
                                                 {short_tag(40962, {1}), short_tag(40963, {1})}));
}

std::string rgba_png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 4, 0);
    // One pixel is four bytes. Red is set to 200 and alpha to 0, so the whole picture is
    // transparent.
    for (std::size_t i = 0; i < rows.size(); i += 4) rows[i] = 200, rows[i + 3] = 0;
    return png_bytes({w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, rows});
}

std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& path) {
    auto img = decode_image_file(path);
    // A file that cannot be decoded reports 0 x 0, so the caller's size comparison fails instead
    // of reading a missing image.
    if (!img) return {0, 0};
    return {(*img)->width(), (*img)->height()};
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits.
    return st.st_mode & 07777;
}

// A new file gets the suffix and a normalised extension, so .JPEG becomes .jpg, and a format that
// cannot be kept becomes .jpg as well. Overwriting returns the path untouched or refuses. A name
// such as .png, with only a leading dot, counts as having no extension.
TEST(EditOutputPath, NamesFollowTheExtensionTable) {
    struct Case {
        const char* path;
        bool as_new;
        const char* out;  // empty: refused
        const char* refusal;
    } cases[] = {
        {"/p/a.JPEG", true, "/p/a_compressed.jpg", ""},
        {"/p/a.JPG", false, "/p/a.JPG", ""},
        {"/p/a.webp", true, "/p/a_compressed.webp", ""},
        {"/p/a.bmp", true, "/p/a_compressed.jpg", ""},
        {"/p/a.bmp", false, "", "该格式不支持覆盖（bmp），请选择保存为新文件"},
        {"/p/noext", false, "", "该格式不支持覆盖（），请选择保存为新文件"},
        {"/p/noext", true, "/p/noext_compressed.jpg", ""},
        {"/p/.png", true, "/p/.png_compressed.jpg", ""},
    };
    for (const auto& c : cases) {
        auto r = edit_output_path(c.path, "compressed", c.as_new);
        // Tests the first character, so an empty `out` selects the refusal branch.
        if (*c.out) {
            ASSERT_TRUE(r) << c.path << ": " << r.error();
            EXPECT_EQ(*r, c.out);
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error(), c.refusal);
        }
    }
    // Unlike the compressed names, a resized name keeps the extension's case, and only a missing
    // one becomes .jpg.
    EXPECT_EQ(resized_output_path("/p/a.PNG"), "/p/a_resized.PNG");
    EXPECT_EQ(resized_output_path("/p/noext"), "/p/noext_resized.jpg");
}

TEST(EditSizes, ResizeAndCompressTruncateAndKeepOnePixel) {
    struct Case {
        const char* mode;
        std::uint32_t value, w, h, ow, oh;
    } cases[] = {
        {"longest", 1920, 4000, 3000, 1920, 1440},
        {"longest", 1920, 3000, 4000, 1440, 1920},
        {"width", 1, 4000, 3000, 1, 1},
        {"width", 0, 4000, 3000, 1, 1},
        {"longest", 3200, 800, 600, 3200, 2400},
        {"width", 333, 1000, 600, 333, 199},
        {"height", 300, 1000, 600, 500, 300},
    };
    // The other side follows the same ratio and is cut down, not rounded: 600 x 333 / 1000 = 199.8
    // gives 199. A side that would reach 0 becomes 1, as 3000 x 1 / 4000 = 0.75 does. Enlarging is
    // allowed, so 800 x 600 with a longest side of 3200 becomes 3200 x 2400.
    for (const auto& c : cases) {
        auto r = resize_target_size(c.mode, c.value, c.w, c.h);
        ASSERT_TRUE(r) << c.mode << c.value;
        EXPECT_EQ(*r, (ImageSize{c.ow, c.oh})) << c.mode << " " << c.value;
    }
    // Mode names are case-sensitive here, and a zero source side is refused because the ratio
    // would divide by it.
    EXPECT_EQ(resize_target_size("Width", 10, 5, 5).error(), "未知缩放模式: Width");
    EXPECT_EQ(resize_target_size("width", 10, 0, 5).error(), "图片宽度无效");
    EXPECT_EQ(resize_target_size("longest", 10, 0, 0).error(), "图片尺寸无效");
    // Half of 4001 x 3001 is 2000.5 x 1500.5, cut to 2000 x 1500. A negative scale still yields
    // one pixel a side.
    EXPECT_EQ(compress_target_size(0.5f, 4001, 3001), (ImageSize{2000, 1500}));
    EXPECT_EQ(compress_target_size(0.05f, 1000, 10), (ImageSize{50, 1}));
    EXPECT_EQ(compress_target_size(-2.0f, 1000, 10), (ImageSize{1, 1}));
}

TEST_F(EditCommands, ResizeNumbersNewFilesAndCarriesExifIntoJpeg) {
    write_file(dir / "a.jpg", exif_jpeg(40, 20));
    auto resize = [&](const std::string& src, bool as_new) {
        return call("resize_image_cmd", {{"path", p(src)},
                                         {"mode", "width"},
                                         {"value", 20},
                                         {"quality", 90},
                                         {"saveAsNew", as_new}});
    };
    auto first = resize("a.jpg", true);
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(json::parse(first.text), p("a_resized.jpg"));
    // The first output now exists, so the same request has to take a numbered name and leave that
    // file alone.
    auto second = resize("a.jpg", true);
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(json::parse(second.text), p("a_resized_2.jpg"));
    // The source's orientation 6 turned the picture upright: 20 × 40 becomes 20 × 40.
    EXPECT_EQ(size_of(p("a_resized.jpg")), (std::pair<std::uint32_t, std::uint32_t>{20, 40}));
    auto exif = read_exif_block(p("a_resized.jpg"));
    ASSERT_TRUE(exif) << exif.error();
    // This is the text for orientation 1. The pixels were already turned upright, and keeping 6
    // would make a viewer turn them a second time. The recorded sizes must change from 1 x 1 to
    // the real 20 x 40 for the same reason.
    EXPECT_EQ(exif_field_string(*exif, kExifOrientation, ExifImage::Primary), "top, left");
    EXPECT_EQ(exif_field_uint(*exif, kExifPixelXDimension, ExifImage::Primary), 20u);
    EXPECT_EQ(exif_field_uint(*exif, kExifPixelYDimension, ExifImage::Primary), 40u);

    // A 2 x 2 picture at 24 bits has 6 bytes of pixels a row, which BMP pads to 8. Resizing
    // refuses this format even when saving as new, where the compress naming would switch to .jpg.
    write_file(dir / "b.bmp",
               bmp_file(info_header(2, 2, 24, 0),
                        padded_rows({std::string(6, '\x10'), std::string(6, '\x20')})));
    auto bmp = resize("b.bmp", true);
    EXPECT_FALSE(bmp.ok);
    EXPECT_EQ(bmp.text, "该格式不支持调整尺寸（bmp），请先转换为 JPG / PNG / WebP");
    EXPECT_EQ(names(),
              (std::set<std::string>{"a.jpg", "a_resized.jpg", "a_resized_2.jpg", "b.bmp"}));
}

TEST_F(EditCommands, OutputsGetTheUmasksModeOrTheReplacedFilesMode) {
    write_file(dir / "a.png", rgba_png(8, 8));
    ::chmod(p("a.png").c_str(), 0604);
    // The umask belongs to the whole process, so it is restored before the ASSERTs, which could
    // leave the test early.
    const mode_t old = ::umask(027);
    auto as_new =
        call("compress_image_cmd",
             {{"path", p("a.png")}, {"scale", 0.5}, {"quality", 80}, {"saveAsNew", true}});
    auto over = call("compress_image_cmd",
                     {{"path", p("a.png")}, {"scale", 0.5}, {"quality", 80}, {"saveAsNew", false}});
    ::umask(old);
    ASSERT_TRUE(as_new.ok) << as_new.text;
    ASSERT_TRUE(over.ok) << over.text;
    // A new file starts from 0666, and 0666 without the bits of 027 is 0640. The source's 0604 is
    // not inherited.
    EXPECT_EQ(mode_of(p("a_compressed.png")), 0640);
    // Overwriting keeps 0604 although the umask of 027 would have removed the read bit for others.
    EXPECT_EQ(mode_of(p("a.png")), 0604);
    EXPECT_EQ(size_of(p("a.png")), (std::pair<std::uint32_t, std::uint32_t>{4, 4}));
}

TEST_F(EditCommands, SizesBeyondTheDecoderLimitAreRefusedBeforeAllocating) {
    // The width of 4000000000 still fits in 32 bits, so it is the size check that has to stop it
    // and not the argument parsing. The scale of 100000 would make each side 10000000 pixels.
    write_file(dir / "a.png", rgba_png(100, 100));
    auto resize = call("resize_image_cmd", {{"path", p("a.png")},
                                            {"mode", "width"},
                                            {"value", 4000000000u},
                                            {"quality", 90},
                                            {"saveAsNew", true}});
    EXPECT_FALSE(resize.ok);
    EXPECT_NE(resize.text.find("过大"), std::string::npos) << resize.text;
    auto compress =
        call("compress_image_cmd",
             {{"path", p("a.png")}, {"scale", 100000}, {"quality", 80}, {"saveAsNew", true}});
    EXPECT_FALSE(compress.ok);
    EXPECT_NE(compress.text.find("过大"), std::string::npos) << compress.text;
    // No output and no temporary folder remains after either refusal.
    EXPECT_EQ(names(), (std::set<std::string>{"a.png"}));
}

TEST_F(EditCommands, ConvertFollowsTheFormatAndTheTargetsExtension) {
    write_file(dir / "a.jpg", exif_jpeg(16, 8));
    write_file(dir / "t.png", rgba_png(4, 4));
    auto convert = [&](const std::string& target, const char* format, json as_new = nullptr) {
        json args{{"sourcePath", p("a.jpg")}, {"targetPath", p(target)}, {"format", format}};
        // Leaving the key out exercises the command's default, which writes to the target path
        // itself, even over an existing file.
        if (!as_new.is_null()) args["saveAsNew"] = as_new;
        return call("convert_image_cmd", args);
    };
    auto png = convert("t.png", "PNG");
    ASSERT_TRUE(png.ok) << png.text;
    EXPECT_EQ(json::parse(png.text), p("t.png"));
    // Bytes 1 to 3 of a PNG signature spell PNG, so this shows the content was encoded as asked,
    // with the format name accepted in capitals.
    EXPECT_EQ(read_file(dir / "t.png").substr(1, 3), "PNG");
    EXPECT_FALSE(read_exif_block(p("t.png")));
    auto numbered = convert("t.png", "png", true);
    ASSERT_TRUE(numbered.ok) << numbered.text;
    EXPECT_EQ(json::parse(numbered.text), p("t_2.png"));
    EXPECT_EQ(convert("x.gif", "gif").text, "不支持的转换格式: gif");
    // The format picks the encoder and the target's extension picks the EXIF step. PNG data under
    // a .jpg name therefore fails when JPEG EXIF is to be written into it.
    auto mismatch = convert("m.jpg", "png");
    EXPECT_FALSE(mismatch.ok);
    EXPECT_EQ(mismatch.text, "写入 JPEG 拍摄信息失败");
    auto webp = convert("w.webp", "webp");
    ASSERT_TRUE(webp.ok) << webp.text;
    // The 16 x 8 source carries orientation 6, so the converted picture is upright at 8 x 16.
    EXPECT_EQ(size_of(p("w.webp")), (std::pair<std::uint32_t, std::uint32_t>{8, 16}));
    // Neither x.gif nor m.jpg is listed: the failed conversions left no partial file at the
    // target.
    EXPECT_EQ(names(), (std::set<std::string>{"a.jpg", "t.png", "t_2.png", "w.webp"}));
}

TEST_F(EditCommands, AnimatedTargetsAreNotOverwritten) {
    const std::string gif = gif_bytes(2, 2, 0, 0, 2, 2, {0, 1, 1, 0}, {Rgb{1, 2, 3}, Rgb{4, 5, 6}});
    write_file(dir / "g.gif", gif);
    auto over = call("convert_image_cmd",
                     {{"sourcePath", p("g.gif")}, {"targetPath", p("g.gif")}, {"format", "png"}});
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.text, "覆盖会丢失动画帧，请另存为静态副本");
    // Comparing the bytes shows that the refusal came before the target was touched.
    EXPECT_EQ(read_file(dir / "g.gif"), gif);
    auto as_new = call("compress_image_cmd",
                       {{"path", p("g.gif")}, {"scale", 1}, {"quality", 80}, {"saveAsNew", true}});
    ASSERT_TRUE(as_new.ok) << as_new.text;
    // Saving a copy is allowed, and as GIF is not kept by the compress naming the copy becomes a
    // .jpg.
    EXPECT_EQ(json::parse(as_new.text), p("g_compressed.jpg"));
}

TEST_F(EditCommands, LogoWatermarkSitsAtItsAnchor) {
    std::vector<std::uint8_t> white(1000 * 800 * 3, 255);
    write_file(dir / "a.png", png_bytes({1000, 800, 8, SPNG_COLOR_TYPE_TRUECOLOR, white}));
    std::vector<std::uint8_t> red;
    for (int i = 0; i < 250 * 100; ++i) red.insert(red.end(), {255, 0, 0});
    write_file(dir / "logo.png", png_bytes({250, 100, 8, SPNG_COLOR_TYPE_TRUECOLOR, red}));
    // Centred, the logo starts at (1000 - 250) / 2 = 375 and (800 - 100) / 2 = 350. At the bottom
    // right a margin of 20 is left: 1000 - 250 - 20 = 730 and 800 - 100 - 20 = 680. The third row
    // shows that the position ignores case.
    for (const auto& [position, x, y] :
         {std::tuple{"center", 375, 350}, std::tuple{"bottom-right", 730, 680},
          std::tuple{"Bottom-Right", 730, 680}}) {
        // The logo takes the place of the text, and the spaces around its path must be trimmed for
        // the file to be found. Saving as new leaves a.png plain white for the next round.
        auto r = call("add_watermark_cmd", {{"path", p("a.png")},
                                            {"text", "ignored"},
                                            {"fontSize", 36},
                                            {"opacity", 1},
                                            {"color", "#00FF00"},
                                            {"position", position},
                                            {"saveAsNew", true},
                                            {"logoPath", "  " + p("logo.png") + " "}});
        ASSERT_TRUE(r.ok) << r.text;
        auto img = decode_image_file(json::parse(r.text).get<std::string>());
        ASSERT_TRUE(img);
        auto px = [&](int px, int py) {
            // The step between pixels comes from the decoded type, as the result may have an alpha
            // channel.
            const std::uint8_t* q = (*img)->row(py) + px * channel_count((*img)->type());
            return Rgb{q[0], q[1], q[2]};
        };
        // The logo's first and last pixels must be red, and the pixels just left of it and just
        // below it white, so a shift of one pixel on either axis shows up. Exact colours can be
        // expected because PNG is lossless and the opacity is 1.
        EXPECT_EQ(px(x, y), (Rgb{255, 0, 0})) << position;
        EXPECT_EQ(px(x + 249, y + 99), (Rgb{255, 0, 0})) << position;
        EXPECT_EQ(px(x - 1, y), (Rgb{255, 255, 255})) << position;
        EXPECT_EQ(px(x, y + 100), (Rgb{255, 255, 255})) << position;
    }
    auto bad = call("add_watermark_cmd", {{"path", p("a.png")},
                                          {"text", ""},
                                          {"fontSize", 36},
                                          {"opacity", 1},
                                          {"color", "#fff"},
                                          {"position", "center"},
                                          {"saveAsNew", true},
                                          {"logoPath", p("none.png")}});
    EXPECT_FALSE(bad.ok);
    // Only the start of the message is compared, because the reason after it comes from the failed
    // read.
    EXPECT_EQ(bad.text.rfind("读取 Logo 失败: ", 0), 0u) << bad.text;
}

}  // namespace
}  // namespace vistelo
