/*
 * Runs the display commands through a Dispatcher, and the launch pre-render directly, mostly on
 * JPEGs generated into a temporary home. A request's bound and optional box come down to one long
 * edge, and the answer is either the file itself or a reduced preview. The pre-render puts such
 * previews in the cache ahead of time, and a shared slot lets a request wait for a render under
 * way or meet one already made. So the tests look at the reply and also at the files, cache
 * entries and slot state left behind.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <thread>

#include <turbojpeg.h>

#include "base/logger.h"
#include "core/src/format_converter/display.h"
#include "src/commands/commands.h"
#include "src/launch_intent.h"
#include "src/prerender.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The pixel bytes step by 31 and wrap at 256, which gives the encoder some detail to work on. With
// `out` null the library allocates the buffer itself, so the bytes are copied into the string
// before tjFree releases them.
std::string jpeg(int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 31);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
    std::string s(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return s;
}

// The JPEG with an EXIF orientation tag after its start marker.
std::string with_orientation(const std::string& jpeg_bytes, std::uint8_t orientation) {
    // The length 0x22 counts its own two bytes but not the FF E1 marker: 2 for the length, 6 for
    // the Exif header, 8 for the TIFF header, 2 for the entry count, 12 for the entry and 4 for
    // the next-IFD offset make 34, in an array of 36.
    const unsigned char exif[] = {
        0xFF,        0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0, 0,  // APP1, 34 bytes
        'I',         'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,   // little-endian TIFF, IFD at 8
        0x01,        0x00,                                       // one entry
        0x12,        0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,   // Orientation, SHORT, 1
        orientation, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};  // value; no next IFD
    // The first two bytes are the JPEG start marker, which has to stay in front of the new
    // segment.
    return jpeg_bytes.substr(0, 2) + std::string(reinterpret_cast<const char*>(exif), sizeof exif) +
           jpeg_bytes.substr(2);
}

// The size of the JPEG file at `path`.
bool jpeg_size(const std::string& path, int& w, int& h) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    tjhandle tj = tjInitDecompress();
    int sub = 0, space = 0;
    // Only the header is parsed, so no pixels are decoded. The sizes mean something only when this
    // returns true.
    const bool ok = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), &w, &h, &sub, &space) == 0;
    tjDestroy(tj);
    return ok;
}

class DisplayCommands : public ::testing::Test {
  protected:
    // Members are built in declaration order, so the temporary home and the context exist before
    // the dispatcher takes the context and the commands are registered.
    DisplayCommands() : d(ctx) { register_all_commands(d); }
    testing::Reply call(const std::string& name, json args) {
        return testing::call_command(d, name, std::move(args));
    }
    TempHome home;
    Context ctx;
    Dispatcher d;
};

TEST_F(DisplayCommands, BoundsAndTheReplyShape) {
    auto photo = (home.root() / "p" / "a.jpg").string();
    write_file(photo, jpeg(1200, 800));
    // With a box, the picture is scaled to fit inside it and its long edge becomes the bound. For
    // 1200 x 800 in 900 x 450 the factor is min(0.75, 0.5625), giving 675 x 450 and so 675. In 100
    // x 90 the fit would be 100, which is raised to 512. A 1000 x 1000 box asks for more than
    // maxLong 700, so 700 stands.
    struct Case {
        json args;
        bool preview;
        std::uint32_t bound;  // the long edge the answer was made for
    } cases[] = {
        {{{"path", photo}}, false, 6000},
        {{{"path", photo}, {"maxLong", nullptr}}, false, 6000},
        {{{"path", photo}, {"maxLong", 100}}, true, 512},  // raised to 512
        {{{"path", photo}, {"maxLong", 513}, {"light", true}}, true, 513},
        {{{"path", photo}, {"maxLong", 1200}}, false, 1200},
        // A picture reduced for the bound anyway is made no larger than the box it is fitted
        // into needs; one within the bound is still the file itself.
        {{{"path", photo}, {"maxLong", 1000}, {"fitWidth", 600}, {"fitHeight", 600}}, true, 600},
        {{{"path", photo}, {"maxLong", 1000}, {"fitWidth", 900}, {"fitHeight", 450}}, true, 675},
        {{{"path", photo}, {"maxLong", 700}, {"fitWidth", 1000}, {"fitHeight", 1000}}, true, 700},
        {{{"path", photo}, {"maxLong", 1000}, {"fitWidth", 100}, {"fitHeight", 90}}, true, 512},
        {{{"path", photo}, {"maxLong", 2048}, {"fitWidth", 600}, {"fitHeight", 600}}, false, 2048},
        // Half a box is no box.
        {{{"path", photo}, {"maxLong", 700}, {"fitWidth", 300}}, true, 700},
    };
    for (auto& c : cases) {
        auto r = call("get_display_image_cmd", c.args);
        ASSERT_TRUE(r.ok) << r.text;
        auto j = json::parse(r.text);
        // The exact count makes a field added to the reply, or dropped from it, fail here.
        EXPECT_EQ(j.size(), 7u);
        EXPECT_EQ(j["srcWidth"], 1200);
        EXPECT_EQ(j["srcHeight"], 800);
        EXPECT_EQ(j["isPreview"], c.preview) << c.args;
        EXPECT_EQ(j["quick"], false);
        EXPECT_EQ(j["bound"], c.bound) << c.args;
        // `fitted` is expected only when a whole box was given and it brought the bound below
        // maxLong: 600 under 1000 counts, 700 under 700 does not.
        EXPECT_EQ(j["fitted"], c.args.contains("fitHeight") && c.bound < c.args["maxLong"])
            << c.args;
        if (!c.preview) {
            EXPECT_EQ(j["path"], photo);
        } else {
            const auto shown = j["path"].get<std::string>();
            EXPECT_NE(shown.find("/preview/prev_"), std::string::npos);
            int w = 0, h = 0;
            ASSERT_TRUE(jpeg_size(shown, w, h)) << shown;
            EXPECT_EQ(std::max(w, h), static_cast<int>(c.bound)) << c.args;
        }
    }
    auto v = call("get_viewable_path_cmd", {{"path", photo}});
    // A JPEG is viewable as it stands, so its own path comes back as a JSON string.
    EXPECT_EQ(v.text, json(photo).dump());
}

TEST_F(DisplayCommands, FailuresAreLoggedWithThePath) {
    set_log_dir_provider([this] { return home.root() / "logs"; });
    set_logging_flag(true);
    auto bad = (home.root() / "bad.png").string();
    write_file(bad, "junk");
    auto r = call("get_display_image_cmd", {{"path", bad}});
    auto v = call("get_viewable_path_cmd", {{"path", (home.root() / "gone.heic").string()}});
    auto gone = (home.root() / "gone.jpg").string();
    auto missing = call("get_display_image_cmd", {{"path", gone}});
    // Logging is put back before the first ASSERT, because a failed ASSERT leaves the test at once
    // and the provider would keep a `this` that is about to be destroyed.
    set_logging_flag(false);
    set_log_dir_provider(nullptr);
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with("打开图片失败: ")) << r.text;
    ASSERT_FALSE(v.ok);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "文件不存在: " + gone);
    auto log = read_file(home.root() / "logs" / "app.log");
    // The log line joins the path to the very text the caller received.
    EXPECT_NE(log.find("[ERROR] [display] " + bad + ": " + r.text), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] [viewable] "), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] [display] " + gone + ": " + missing.text), std::string::npos)
        << log;
}

TEST_F(DisplayCommands, ARequestWaitsForThePrerenderOfItsFileAndBound) {
    auto photo = (home.root() / "a.jpg").string();
    write_file(photo, jpeg(64, 48));
    auto& slot = prerender_slot();
    // The test plays the pre-render itself by claiming the slot for this file at 2048.
    ASSERT_TRUE(slot.begin(photo, 2048));
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set before the slot is ended, so a request woken by end() is sure to find it true.
        released = true;
        slot.end();
    });
    // Another bound does not wait.
    auto other = call("get_display_image_cmd", {{"path", photo}, {"maxLong", 3000}});
    EXPECT_TRUE(other.ok);
    // The 3000 request has to be back within the holder's 300 ms, which shows that the bound is
    // part of what the slot matches on.
    EXPECT_FALSE(released.load());
    auto same = call("get_display_image_cmd", {{"path", photo}, {"maxLong", 2048}});
    EXPECT_TRUE(same.ok);
    EXPECT_TRUE(released.load()) << "answered only after the pre-render ended";
    holder.join();
}

TEST(Prerender, FillsTheCacheAndReleasesTheSlot) {
    TempHome home;
    auto photo = (home.root() / "big.jpg").string();
    write_file(photo, jpeg(3000, 2000));
    // A small screen is raised to 2048, while 3840 passes through unchanged.
    EXPECT_EQ(viewer_display_bound(1080), 2048u);
    EXPECT_EQ(viewer_display_bound(3840), 3840u);
    prefetch_launch_image(photo, LaunchBound{2048});
    // The slot is already free when the call returns, so a later request has nothing to wait for.
    EXPECT_FALSE(prerender_slot().holds(photo, 2048));
    std::size_t previews = 0;
    for (auto& e : fs::directory_iterator(home.cache() / "vistelo" / "preview"))
        previews += e.is_regular_file();
    // The long edge of 3000 exceeds 2048, so a preview is needed, and the folder holds no
    // neighbour that could add a second.
    EXPECT_EQ(previews, 1u);
}

TEST(Prerender, AFittedViewersBoxSizesEachFileAndNearbyRequestsMeetIt) {
    TempHome home;
    const auto at = [&](const std::string& name) { return (home.root() / name).string(); };
    write_file(at("a.jpg"), jpeg(3000, 2000));
    write_file(at("b.jpg"), jpeg(1000, 3000));
    // Stored on its side, shown upright as 2000 x 3000.
    write_file(at("c.jpg"), with_orientation(jpeg(3000, 2000), 6));
    // A window of 1200 x 800 screen pixels at scale 2 less a frame of 10 logical pixels around.
    const LaunchBound bound = launch_bound(2048, {1200, 800}, 2.0, 10, 10, 10, 10);
    // The frame is scaled to screen pixels before it is taken off: 1200 - 2 x (10 + 10) = 1160,
    // and 800 - 40 = 760.
    EXPECT_EQ(bound.box_width, 1160u);
    EXPECT_EQ(bound.box_height, 760u);
    // Height is the tighter side: 760 / 2000 = 0.38 against 1160 / 3000 = 0.387, and 3000 x 0.38 =
    // 1140.
    EXPECT_EQ(bound.for_file(at("a.jpg")), 1140u);  // 760 high, 3:2
    EXPECT_EQ(bound.for_file(at("b.jpg")), 760u);   // a portrait: 760 high
    EXPECT_EQ(bound.for_file(at("c.jpg")), 760u);   // upright by its tag: a portrait too
    // Margins of 60 + 60 exceed the 100 available, and the unsigned width has to end at 0 instead
    // of wrapping round.
    EXPECT_EQ(launch_bound(2048, {100, 100}, 1.0, 60, 0, 60, 0).box_width, 0u) << "no box left";
    prefetch_launch_image(at("a.jpg"), bound);
    EXPECT_TRUE(read_display_cache(at("a.jpg"), 1140).has_value());
    // The neighbour is cached under the bound worked out for its own shape, 760, and not under the
    // launch file's 1140.
    EXPECT_TRUE(read_display_cache(at("b.jpg"), 760).has_value()) << "the neighbour too";
    // The page measures its own box; a request a little off meets the picture made for it.
    struct Case {
        std::string name;
        std::uint32_t wanted, answered;
    } cases[] = {
        {"a.jpg", 1140, 1140}, {"a.jpg", 1200, 1140}, {"a.jpg", 1425, 1140}, {"a.jpg", 1100, 1140},
        {"a.jpg", 1000, 1000}, {"a.jpg", 1500, 1500}, {"d.jpg", 1140, 1140},
    };
    // The slot still knows the bounds it made after the render has ended. For a.jpg, 1425 is 1.25
    // times 1140 and still meets it, as does 1100, but 1000 and 1500 are too far off and come back
    // unchanged. So does the request for d.jpg, which had no pre-render.
    for (const auto& c : cases)
        EXPECT_EQ(prerender_slot().matching_bound(at(c.name), c.wanted), c.answered)
            << c.name << " " << c.wanted;
}

TEST(Prerender, TheLaunchFilesNeighboursFollowItIntoTheCache) {
    TempHome home;
    // Wider than the bound, so that each display picture is a preview of its own.
    const std::string picture = jpeg(2200, 40);
    // The five files have identical bytes, so b.jpg being cached while c.jpg is not shows that a
    // cache entry belongs to a file and not to its content.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        write_file((home.root() / name).string(), picture);
    const auto at = [&](const std::string& name) { return (home.root() / name).string(); };
    prefetch_launch_image(at("a.jpg"), LaunchBound{2048});
    // The listing wraps round: the neighbours are the next file and the last one.
    const std::vector<std::pair<std::string, bool>> cases{
        {"a.jpg", true}, {"b.jpg", true}, {"c.jpg", false}, {"d.jpg", false}, {"e.jpg", true}};
    for (const auto& [name, cached] : cases)
        EXPECT_EQ(read_display_cache(at(name), 2048).has_value(), cached) << name;
    // The slot must be free after the last neighbour too, not just after the launch file.
    EXPECT_FALSE(prerender_slot().holds(at("e.jpg"), 2048));
}

}  // namespace
}  // namespace vistelo
