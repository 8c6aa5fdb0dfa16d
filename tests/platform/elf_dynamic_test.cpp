// A shared library's dynamic symbols and names, read from its file as the loader would see them.
#include "platform/elf_dynamic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace vistelo::platform {
namespace {

// The C library this test runs with, by the path the loader opened.
std::string libc_path() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find('/');
        if (at != std::string::npos && line.find("/libc.so.6") != std::string::npos)
            return line.substr(at);
    }
    return {};
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ElfDynamic, ReadsTheNamesAndSymbolsTheLoaderSees) {
    const auto path = libc_path();
    ASSERT_FALSE(path.empty());
    const auto libc = read_elf_dynamic_file(path);
    ASSERT_TRUE(libc);
    EXPECT_EQ(libc->soname, "libc.so.6");
    EXPECT_EQ(libc->exports.at("malloc"), SymbolKind::function);
    EXPECT_EQ(libc->exports.at("environ"), SymbolKind::data);
    EXPECT_EQ(libc->exports.count("_dl_relocate_object"), 0u);  // not the C library's
    // The loader's own symbols are what it takes, in a version the loader defines.
    EXPECT_NE(std::find(libc->needed.begin(), libc->needed.end(), "ld-linux-x86-64.so.2"),
              libc->needed.end());
    EXPECT_NE(
        std::find(libc->versioned_from.begin(), libc->versioned_from.end(), "ld-linux-x86-64.so.2"),
        libc->versioned_from.end());
    EXPECT_FALSE(libc->imports.empty());
}

// Asked for some names, the reader finds them through the library's hash table; it must find
// exactly what reading every symbol finds.
TEST(ElfDynamic, LookingUpNamesFindsWhatReadingEverySymbolFinds) {
    const auto all = read_elf_dynamic_file(libc_path());
    ASSERT_TRUE(all);
    std::vector<std::string> asked;
    for (const auto& [name, kind] : all->exports) asked.push_back(name);
    asked.push_back("vistelo_not_there");
    asked.push_back("");
    const auto found = read_elf_dynamic_file(libc_path(), {false, &asked});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->exports, all->exports);
    EXPECT_TRUE(found->imports.empty());
    EXPECT_EQ(found->soname, "libc.so.6");
}

// Bytes cut short, or not of a library, read as nothing rather than as a wrong answer or a crash.
TEST(ElfDynamic, BytesThatAreNoWholeLibraryReadAsNothing) {
    const std::string whole = bytes_of(libc_path());
    ASSERT_GT(whole.size(), 4096u);
    EXPECT_FALSE(read_elf_dynamic(""));
    EXPECT_FALSE(read_elf_dynamic("not a library at all, though long enough to hold a header"));
    // Without its section table (at the end of the file) a library cannot be read.
    for (std::size_t size : {std::size_t(16), std::size_t(64), whole.size() / 2, whole.size() - 1})
        EXPECT_FALSE(read_elf_dynamic(std::string_view(whole).substr(0, size))) << size;
    std::string other_class = whole;
    other_class[4] = 1;  // ELFCLASS32
    EXPECT_FALSE(read_elf_dynamic(other_class));
    // Section offsets pointing past the end, one section at a time.
    const auto table = *reinterpret_cast<const std::uint64_t*>(whole.data() + 0x28);
    const auto count = *reinterpret_cast<const std::uint16_t*>(whole.data() + 0x3c);
    int unreadable = 0;
    for (unsigned i = 1; i < count; ++i) {
        std::string broken = whole;
        const std::uint64_t far = whole.size() + 1;
        std::memcpy(broken.data() + table + i * 64 + 0x18, &far, sizeof far);  // sh_offset
        unreadable += !read_elf_dynamic(broken);
    }
    EXPECT_GE(unreadable, 4);  // the symbols, their names, the dynamic section, the versions
}

}  // namespace
}  // namespace vistelo::platform
