// Libraries opened on first use: a real one binds callable functions; a missing library or
// function fails with the sentence the caller passes on, and keeps failing the same way.
#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vistelo {
namespace {

TEST(SharedLibrary, BindsFunctionsOfARealLibrary) {
    SharedLibrary zlib("libz.so.1");
    const char* (*version)() = nullptr;
    ASSERT_TRUE(zlib.bind(version, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version()[0], '1');
    // A second function comes from the library already open.
    unsigned long (*crc)(unsigned long, const unsigned char*, unsigned) = nullptr;
    ASSERT_TRUE(zlib.bind(crc, "crc32"));
    const unsigned char text[] = "123456789";
    EXPECT_EQ(crc(0, text, 9), 0xCBF43926u);
}

TEST(SharedLibrary, MissingLibraryOrFunctionIsAnError) {
    struct Case {
        const char* soname;
        const char* function;
        const char* starts;
    } cases[] = {
        {"libvistelo-absent.so.7", "anything", "无法加载 libvistelo-absent.so.7: "},
        {"libz.so.1", "no_such_function_here", "无法加载 libz.so.1: "},
    };
    for (const auto& c : cases) {
        SharedLibrary library(c.soname);
        void (*f)() = nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto r = library.bind(f, c.function);
            ASSERT_FALSE(r) << c.soname;
            EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
            EXPECT_GT(r.error().size(), std::strlen(c.starts)) << "no reason given";
            EXPECT_EQ(f, nullptr);
        }
    }
}

}  // namespace
}  // namespace vistelo
