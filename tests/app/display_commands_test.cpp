#include <gtest/gtest.h>

#include <condition_variable>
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

class DisplayCommands : public ::testing::Test {
  protected:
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
    struct Case {
        json args;
        bool preview;
        std::uint32_t long_side;  // of the file answered
    } cases[] = {
        {{{"path", photo}}, false, 1200},  // default 6000
        {{{"path", photo}, {"maxLong", nullptr}}, false, 1200},
        {{{"path", photo}, {"maxLong", 100}}, true, 512},  // raised to 512
        {{{"path", photo}, {"maxLong", 513}, {"light", true}}, true, 513},
        {{{"path", photo}, {"maxLong", 1200}}, false, 1200},
    };
    for (auto& c : cases) {
        auto r = call("get_display_image_cmd", c.args);
        ASSERT_TRUE(r.ok) << r.text;
        auto j = json::parse(r.text);
        EXPECT_EQ(j.size(), 5u);
        EXPECT_EQ(j["srcWidth"], 1200);
        EXPECT_EQ(j["srcHeight"], 800);
        EXPECT_EQ(j["isPreview"], c.preview) << c.args;
        EXPECT_EQ(j["quick"], false);
        if (!c.preview)
            EXPECT_EQ(j["path"], photo);
        else
            EXPECT_NE(j["path"].get<std::string>().find("/preview/prev_"), std::string::npos);
    }
    auto v = call("get_viewable_path_cmd", {{"path", photo}});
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
    set_logging_flag(false);
    set_log_dir_provider(nullptr);
    ASSERT_FALSE(r.ok);
    EXPECT_TRUE(r.text.starts_with("打开图片失败: ")) << r.text;
    ASSERT_FALSE(v.ok);
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "文件不存在: " + gone);
    auto log = read_file(home.root() / "logs" / "app.log");
    EXPECT_NE(log.find("[ERROR] [display] " + bad + ": " + r.text), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] [viewable] "), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] [display] " + gone + ": " + missing.text), std::string::npos)
        << log;
}

TEST_F(DisplayCommands, ARequestWaitsForThePrerenderOfItsFileAndBound) {
    auto photo = (home.root() / "a.jpg").string();
    write_file(photo, jpeg(64, 48));
    auto& slot = prerender_slot();
    ASSERT_TRUE(slot.begin(photo, 2048));
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        slot.end();
    });
    // Another bound does not wait.
    auto other = call("get_display_image_cmd", {{"path", photo}, {"maxLong", 3000}});
    EXPECT_TRUE(other.ok);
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
    EXPECT_EQ(viewer_display_bound(1080), 2048u);
    EXPECT_EQ(viewer_display_bound(3840), 3840u);
    prefetch_launch_image(photo, 2048);
    EXPECT_FALSE(prerender_slot().holds(photo, 2048));
    std::size_t previews = 0;
    for (auto& e : fs::directory_iterator(home.cache() / "vistelo" / "preview"))
        previews += e.is_regular_file();
    EXPECT_EQ(previews, 1u);
}

TEST(Prerender, TheLaunchFilesNeighboursFollowItIntoTheCache) {
    TempHome home;
    // Wider than the bound, so that each display picture is a preview of its own.
    const std::string picture = jpeg(2200, 40);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
        write_file((home.root() / name).string(), picture);
    const auto at = [&](const std::string& name) { return (home.root() / name).string(); };
    prefetch_launch_image(at("a.jpg"), 2048);
    // The listing wraps round: the neighbours are the next file and the last one.
    const std::vector<std::pair<std::string, bool>> cases{
        {"a.jpg", true}, {"b.jpg", true}, {"c.jpg", false}, {"d.jpg", false}, {"e.jpg", true}};
    for (const auto& [name, cached] : cases)
        EXPECT_EQ(read_display_cache(at(name), 2048).has_value(), cached) << name;
    EXPECT_FALSE(prerender_slot().holds(at("e.jpg"), 2048));
}

}  // namespace
}  // namespace vistelo
