// Named pipes, devices and unreadable files given to the image core: every reader and writer
// answers at once with a refusal instead of waiting on the pipe or reading the device forever,
// and a file the user may not read is called that, not damaged.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "core/src/embedded_preview.h"
#include "core/src/exif_fields.h"
#include "core/src/exif_orientation.h"
#include "core/src/format_converter/display.h"
#include "core/src/image_info.h"
#include "core/src/image_loader.h"
#include "core/src/image_writer.h"
#include "core/src/thumbs.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::TempHome;

template <class T>
std::string outcome(const Result<T>& r) {
    return r ? "ok" : r.error();
}
template <class T>
std::string outcome(const std::optional<T>& v) {
    return v ? "a value" : "none";
}

// Runs `call` on a thread of its own and answers what it returned, or none when it has not
// returned within a guard far longer than any refusal takes: the call is then stuck in the pipe
// (its thread is left behind; the test has failed).
std::optional<std::string> within_guard(std::function<std::string()> call) {
    auto result = std::make_shared<std::promise<std::string>>();
    auto answer = result->get_future();
    std::thread([call = std::move(call), result] { result->set_value(call()); }).detach();
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

TEST(SpecialFiles, PipesAndDevicesAreRefusedAtOnce) {
    TempHome home;
    const fs::path dir = home.root() / "pics";
    fs::create_directories(dir);
    const std::string jpeg = jpeg_bytes(8, 8, [](int, int) { return Rgb{10, 20, 30}; });
    testing::write_file(dir / "good.jpg", jpeg);
    std::vector<std::string> specials;
    for (const char* name :
         {"fifo.jpg", "fifo.png", "fifo.tif", "fifo.jxl", "fifo.svg", "fifo.nef", "fifo.heic"}) {
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
        specials.push_back((dir / name).string());
    }
    for (const char* name : {"zero.jpg", "zero.png"}) {
        fs::create_symlink("/dev/zero", dir / name);
        specials.push_back((dir / name).string());
    }
    const std::vector<std::uint8_t> jpeg_data(jpeg.begin(), jpeg.end());

    // Each call with what it must answer: a refusal naming the file, or nothing found.
    struct Call {
        std::string name;
        std::function<std::string(const std::string&)> run;
        bool refusal;  // else "none"; the EXIF source of a save is simply left out
    };
    const std::vector<Call> calls = {
        {"decode", [](const std::string& p) { return outcome(decode_for_display(p)); }, true},
        {"image info",
         [](const std::string& p) {
             DimsMemo memo;
             return outcome(read_image_info(p, memo));
         },
         true},
        {"EXIF fields", [](const std::string& p) { return outcome(read_exif_block(p)); }, true},
        {"thumbnail",
         [&](const std::string& p) {
             return outcome(generate_thumbnail(p, 64, home.cache() / "thumbs"));
         },
         true},
        {"save target",
         [&](const std::string& p) {
             return outcome(write_output_file(p, std::nullopt, jpeg_data));
         },
         true},
        {"EXIF orientation", [](const std::string& p) { return outcome(read_exif_orientation(p)); },
         false},
        {"EXIF source", [](const std::string& p) { return outcome(read_jpeg_app1(p)); }, false},
        {"embedded preview",
         [](const std::string& p) { return outcome(find_embedded_preview(p, 64, true)); }, false},
    };
    for (const auto& path : specials) {
        for (const auto& call : calls) {
            auto answer = within_guard([&] { return call.run(path); });
            ASSERT_TRUE(answer) << call.name << " of " << path << " did not return";
            if (call.refusal) {
                EXPECT_NE(answer->find("不是普通文件: " + path), std::string::npos)
                    << call.name << " of " << path << ": " << *answer;
            } else {
                EXPECT_EQ(*answer, "none") << call.name << " of " << path;
            }
        }
        // A save whose EXIF source is such a file still writes its picture, without EXIF.
        const std::string out = (dir / "out.jpg").string();
        auto saved = within_guard([&] { return outcome(write_output_file(out, path, jpeg_data)); });
        ASSERT_TRUE(saved) << "save with the EXIF of " << path << " did not return";
        EXPECT_EQ(*saved, "ok") << path;
        EXPECT_EQ(testing::read_file(out), jpeg) << path;
    }
    // The refused targets are still what they were.
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.png"));
    EXPECT_TRUE(fs::is_symlink(dir / "zero.jpg"));
    EXPECT_EQ(fs::read_symlink(dir / "zero.jpg"), "/dev/zero");
}

// Runs `check` as an unprivileged user when the test runs as root (root reads every file), in a
// child process; answers what it printed.
std::string as_unprivileged(const std::function<std::string()>& check) {
    if (::geteuid() != 0) return check();
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string text =
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                ? check()
                : std::string("could not drop privileges");
        ssize_t ignored = ::write(out[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    pollfd p{out[0], POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return text;
}

TEST(SpecialFiles, AFileTheUserMayNotReadIsCalledThatNotDamaged) {
    TempHome home;
    const fs::path dir = home.root() / "shared";
    fs::create_directories(dir);
    const fs::path file = dir / "secret.jpg";
    testing::write_file(file, jpeg_bytes(8, 8, [](int, int) { return Rgb{1, 2, 3}; }));
    fs::permissions(home.root(),
                    fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(file, fs::perms::none);
    const std::string path = file.string();
    const std::string text = as_unprivileged([&] {
        DimsMemo memo;
        auto info = read_image_info(path, memo);
        auto decoded = decode_for_display(path);
        return (info ? std::string("read") : info.error()) + "\n" +
               (decoded ? std::string("decoded") : decoded.error());
    });
    EXPECT_EQ(text, "没有权限读取文件: " + path + "\n打开图片失败: 没有权限读取文件: " + path);
}

}  // namespace
}  // namespace vistelo
