// The clean-up trigger counts this process's thumbnails, so it runs in a process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/src/encode_image.h"
#include "core/src/thumbs.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;

TEST(ThumbCleanup, RunsWithThe256thThumbnail) {
    testing::TempHome home;
    fs::path dir = home.cache() / "vistelo" / "thumbs";
    fs::create_directories(dir);
    // 300 MiB of old files, sparse so that nothing is written.
    for (int i = 0; i < 30; ++i) {
        fs::path p = dir / ("old" + std::to_string(i));
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 10 << 20), 0);
        ::close(fd);
        timespec t[2] = {{1000 + i, 0}, {1000 + i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
    }
    fs::path src = home.root() / "tiny.png";
    auto pic = ImageBuffer::create(ColorType::Rgb8, 2, 2).value();
    std::fill(pic->data(), pic->data() + pic->size_bytes(), 9);
    ASSERT_TRUE(encode_image(pic, src.string(), 90));

    auto total = [&] { return thumb_cache_size(dir).value(); };
    // Each size is a key of its own, so every request generates.
    for (std::uint32_t size = 1; size <= 255; ++size)
        ASSERT_TRUE(generate_thumbnail(src.string(), size, dir));
    EXPECT_GT(total(), 256u << 20) << "no clean-up before the 256th";
    ASSERT_TRUE(generate_thumbnail(src.string(), 256, dir));
    EXPECT_LE(total(), 192u << 20);
    EXPECT_FALSE(fs::exists(dir / "old0"));
    EXPECT_TRUE(fs::exists(dir / "old29"));
}

}  // namespace
}  // namespace vistelo
