// The failure texts the page shows for broken, missing and odd files, read as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>

#include "src/commands/commands.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table. It starts from all ones
// and is inverted at the end; a correct value matters because the test files should be refused for
// their content, not for a bad checksum.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // constant is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Most significant byte first, as PNG stores numbers: 1 becomes 00 00 00 01. The list of
// characters keeps the zero bytes.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length counts only the data, while the checksum covers type and data. IEND with no data has
// length 0 and checksum AE426082.
std::string chunk(std::string_view type, std::string_view data) {
    std::string body = std::string(type) + std::string(data);
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
}

// A PNG whose header names colour type 5, which no PNG may use.
std::string png_with_bad_color_type() {
    // Width 1, height 1, then bit depth 8 and colour type 5. The explicit length 5 keeps the zero
    // bytes that would otherwise end the string, making 13 bytes in all.
    std::string ihdr = be32(1) + be32(1) + std::string("\x08\x05\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", "");
}

// The prefixes of a message ("打开图片失败: " in "打开图片失败: x"), in order.
std::vector<std::string> prefixes_of(std::string_view message) {
    std::vector<std::string> out;
    for (std::size_t at = message.find(": "); at != std::string_view::npos;
         at = message.find(": ")) {
        out.emplace_back(message.substr(0, at));
        // Skips the colon and the space. "A: B: x" gives "A" and "B"; the rest after the last
        // separator is not a prefix.
        message.remove_prefix(at + 2);
    }
    return out;
}

// Runs every command on every odd file and checks that no failure text names the same prefix
// twice.
TEST(UserMessages, NoFailureRepeatsItsPrefix) {
    TempHome home;
    const fs::path dir = home.root() / "pics";
    fs::create_directories(dir / "folder.png");
    write_file(dir / "bad-color.png", png_with_bad_color_type());
    write_file(dir / "empty.png", "");
    write_file(dir / "text.jpg", "not a picture at all");
    // Ten bytes: a JPEG start that breaks off inside its first segment.
    write_file(dir / "cut.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    write_file(dir / "cut.png", std::string("\x89PNG\r\n\x1a\n", 8));
    // Opening a pipe for reading normally waits for a writer, and there is none, so a command that
    // simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    const std::vector<std::string> files = {"missing.png", "folder.png", "bad-color.png",
                                            "empty.png",   "text.jpg",   "cut.jpg",
                                            "cut.png",     "pipe.png"};

    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    // Each command brings its own argument builder, because saving needs a destination and an
    // orientation besides the path.
    struct Command {
        const char* name;
        json (*args)(const std::string& path);
    } commands[] = {
        {"get_display_image_cmd",
         [](const std::string& p) {
             return json{{"path", p}};
         }},
        {"get_viewable_path_cmd",
         [](const std::string& p) {
             return json{{"path", p}};
         }},
        {"get_image_info_cmd",
         [](const std::string& p) {
             return json{{"path", p}};
         }},
        {"generate_thumbnail",
         [](const std::string& p) {
             return json{{"path", p}};
         }},
        {"get_histogram_cmd",
         [](const std::string& p) {
             return json{{"path", p}};
         }},
        {"save_oriented_image",
         [](const std::string& p) {
             return json{{"src", p},
                         {"dest", p + ".out.jpg"},
                         {"rotation", 90},
                         {"flipH", false},
                         {"flipV", false}};
         }},
    };
    int failures = 0;
    for (const auto& c : commands) {
        for (const auto& f : files) {
            const std::string path = (dir / f).string();
            auto r = testing::call_command(d, c.name, c.args(path));
            // A success is allowed here; the count at the end limits how many there can be.
            if (r.ok) continue;
            ++failures;
            const auto prefixes = prefixes_of(r.text);
            std::set<std::string> seen;
            for (const auto& p : prefixes)
                EXPECT_TRUE(seen.insert(p).second)
                    << c.name << " on " << f << " repeats \"" << p << "\": " << r.text;
            // Catches a repeat at the very end of a message, where the second copy has no ": "
            // after it and so isn't in the prefix list.
            EXPECT_EQ(r.text.find("打开图片失败: 打开图片失败"), std::string::npos) << r.text;
        }
    }
    // Six commands times eight files make 48 calls, so at most eight may succeed.
    EXPECT_GE(failures, 40) << "nearly every case is a failure";
}

// The page names a file that is not there as such, not as a broken picture.
TEST(UserMessages, AMissingFileSaysSo) {
    TempHome home;
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    // The folder is missing as well as the file.
    const std::string gone = (home.root() / "gone" / "a.jpg").string();
    const std::string dangling = (home.root() / "link.png").string();
    // The link itself exists but its target doesn't, which must also count as a missing file.
    fs::create_symlink(home.root() / "nowhere.png", dangling);
    for (const char* name : {"get_display_image_cmd", "get_image_info_cmd"})
        for (const auto& path : {gone, dangling}) {
            auto r = testing::call_command(d, name, {{"path", path}});
            EXPECT_FALSE(r.ok);
            // The text ends with the path as it was given, so for the link it is the link's own
            // path and not its target.
            EXPECT_EQ(r.text, "文件不存在: " + path) << name;
        }
}

}  // namespace
}  // namespace vistelo
