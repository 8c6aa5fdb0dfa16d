/*
 * Checks the commands that describe pictures without displaying them: the details of one file, the
 * sizes of many, and the colour histogram. The pictures are JPEGs compressed here from known
 * pixels, so expected counts and dimensions can be worked out by hand. The test class writes them
 * into a temporary home and sends each request through a fully registered dispatcher. Where key
 * order matters, replies are read with ordered_json or compared as text, because plain json sorts
 * its keys.
 */
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include "src/commands/commands.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Compresses packed RGB rows, so rgb must hold w × h × 3 bytes. Quality 100 without chroma
// subsampling keeps the decoded values close enough to the input for the histogram test to count
// them.
std::string jpeg_of(int w, int h, const std::vector<unsigned char>& rgb) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With out null the library allocates the buffer itself, so it is copied into the string and
    // then released with tjFree. The pitch of 0 means rows without padding.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 100, 0);
    std::string s(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return s;
}

std::string jpeg(int w, int h, unsigned char value) {
    // The cast comes first so that the whole product is computed in size_t rather than int.
    return jpeg_of(w, h, std::vector<unsigned char>(static_cast<std::size_t>(w) * h * 3, value));
}

class ImageInfoCommands : public ::testing::Test {
  protected:
    ImageInfoCommands() : d(ctx) { register_all_commands(d); }
    testing::Reply call(const std::string& name, json args) {
        return testing::call_command(d, name, std::move(args));
    }
    // Writes the bytes under the given name and returns the full path. Name and content need not
    // agree, which the refused histogram files below make use of.
    std::string fixture(const std::string& name, const std::string& bytes) {
        auto p = home.root() / name;
        write_file(p, bytes);
        return p.string();
    }
    // The order matters: d is built from ctx, and the home outlives both.
    testing::TempHome home;
    Context ctx;
    Dispatcher d;
};

TEST_F(ImageInfoCommands, ImageInfoRecordKeysInOrder) {
    auto path = fixture("a.jpg", jpeg(40, 30, 128));
    auto r = call("get_image_info_cmd", {{"path", path}});
    ASSERT_TRUE(r.ok) << r.text;
    auto j = nlohmann::ordered_json::parse(r.text);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"width", "height", "format", "real_format", "file_size",
                                        "file_name", "modified", "exif", "megapixels",
                                        "aspect_ratio", "color_type", "bit_depth"}));
    EXPECT_EQ(j["width"], 40);
    // Fields without a value are sent as null, not left out, so the key list above stays the same.
    EXPECT_EQ(j["real_format"], nullptr);
    EXPECT_EQ(j["exif"], nullptr);
    // 40 × 30 is 1200 pixels, or 0.0012 megapixels, which shows as 0.0 with one decimal.
    EXPECT_EQ(j["megapixels"], "0.0 MP");
    EXPECT_EQ(j["aspect_ratio"], "4:3");
    EXPECT_EQ(j["color_type"], "RGB 8-bit");
    EXPECT_EQ(j["bit_depth"], 8);

    const auto gone = (home.root() / "gone.png").string();
    r = call("get_image_info_cmd", {{"path", gone}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "文件不存在: " + gone);
}

TEST_F(ImageInfoCommands, FilesMetaKeepsOrderDuplicatesAndTheCallersText) {
    auto a = fixture("a.jpg", jpeg(40, 30, 1));
    auto b = fixture("b.jpg", jpeg(8, 16, 2));
    // A second spelling of b.jpg with a "." step in it. The reply must repeat this text, not a
    // tidied path.
    const std::string spelt = (home.root() / "." / "b.jpg").string();
    const std::string missing = (home.root() / "none.jpg").string();
    auto r = call("get_files_meta_cmd", {{"paths", {b, a, missing, spelt, b}}});
    ASSERT_TRUE(r.ok) << r.text;
    auto list = nlohmann::ordered_json::parse(r.text);
    const auto size_a = fs::file_size(a), size_b = fs::file_size(b);
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    auto entry = [](const std::string& p, std::uint64_t size, int w, int h) {
        nlohmann::ordered_json j;
        // Filled in the expected key order, since the dumps compared below include it.
        j["path"] = p, j["size"] = size, j["width"] = w, j["height"] = h;
        return j;
    };
    expected.push_back(entry(b, size_b, 8, 16));
    expected.push_back(entry(a, size_a, 40, 30));
    // A missing file gives zeros in its place instead of failing the whole batch, so the reply
    // lines up with the request index by index.
    expected.push_back(entry(missing, 0, 0, 0));
    expected.push_back(entry(spelt, size_b, 8, 16));
    expected.push_back(entry(b, size_b, 8, 16));
    EXPECT_EQ(list.dump(), expected.dump());

    r = call("get_files_meta_cmd", {{"paths", json::array()}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "[]");
}

TEST_F(ImageInfoCommands, HistogramOfKnownColours) {
    // Grey 128 except one white row of 20 pixels: every channel counts the same.
    std::vector<unsigned char> px(20 * 10 * 3, 128);
    // 60 bytes are 20 pixels of three channels, exactly the first row. That leaves 200 - 20 = 180
    // grey pixels, the count expected at 128.
    std::fill(px.begin(), px.begin() + 60, 255);
    auto path = fixture("grey.jpg", jpeg_of(20, 10, px));

    auto r = call("get_histogram_cmd", {{"path", path}});
    ASSERT_TRUE(r.ok) << r.text;
    auto h = json::parse(r.text);
    ASSERT_EQ(h.size(), 3u);
    for (const auto& channel : h) {
        ASSERT_EQ(channel.size(), 256u);
        EXPECT_EQ(channel[128], 180);
        EXPECT_EQ(channel[255], 20);
    }

    // A large JPEG is decoded at a fraction of its size, yet counts the same 512 × 341 pixels,
    // split between its two halves.
    std::vector<unsigned char> halves(3000 * 2000 * 3);
    // i / 3 is the pixel and the remainder its column. Byte 4500 belongs to pixel 1500, the first
    // one of the light half.
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = (i / 3) % 3000 < 1500 ? 64 : 192;
    r = call("get_histogram_cmd", {{"path", fixture("halves.jpg", jpeg_of(3000, 2000, halves))}});
    ASSERT_TRUE(r.ok) << r.text;
    h = json::parse(r.text);
    for (const auto& channel : h) {
        unsigned total = 0, dark = 0, light = 0;
        for (int v = 0; v < 256; ++v) {
            const unsigned n = channel[v].get<unsigned>();
            total += n;
            // A few levels either side of 64 and 192 allow for rounding in JPEG coding and
            // scaling.
            if (v >= 60 && v <= 68) dark += n;
            if (v >= 188 && v <= 196) light += n;
        }
        // 3000 × 2000 reduced to 512 wide is 341.3 rows high, cut to 341.
        EXPECT_EQ(total, 512u * 341u);
        // Each half is 256 columns wide; two columns of slack cover pixels blended at the border
        // between them.
        EXPECT_NEAR(dark, 256u * 341u, 2 * 341u);
        EXPECT_NEAR(light, 256u * 341u, 2 * 341u);
    }

    struct Bad {
        const char* name;
        const char* error;
    } bad[] = {
        {"a.heic", "无法解码图片: 无法识别的图片格式: .heic"},
        {"a.svg", "无法解码图片: 无法识别的图片格式: .svg"},
    };
    // Both files hold the same SVG text, but each error names the file's own extension: the
    // refusal follows the name, not the content.
    for (const auto& b : bad) {
        auto p = fixture(b.name, "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
        r = call("get_histogram_cmd", {{"path", p}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, b.error);
    }
}

}  // namespace
}  // namespace vistelo
