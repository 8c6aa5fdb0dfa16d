// The page the program serves is the page that was staged, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "src/embedded_assets.h"

namespace vistelo {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so the size check against a non-empty asset then fails.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads one path per line and skips blank lines. A list that cannot be opened gives an empty
// vector, which the caller must reject, or its loop would pass without checking anything.
std::vector<std::filesystem::path> staged_files() {
    std::vector<std::filesystem::path> files;
    std::ifstream list(VISTELO_UI_DIST_LIST);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) files.emplace_back(line);
    return files;
}

TEST(EmbeddedAssets, EveryStagedFileIsServedDecompressedToItsBytes) {
    auto files = staged_files();
    ASSERT_FALSE(files.empty());
    // The loop below only proves that staged files are embedded; equal counts also rule out an
    // embedded asset that was not staged.
    EXPECT_EQ(files.size(), embedded_assets().size());
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        // The look-up key is the path below the staging root with a leading slash: root /d and
        // file /d/page/main.js give "/page/main.js".
        const std::string path = "/" + file.lexically_relative(VISTELO_UI_DIST).generic_string();
        const EmbeddedAsset* asset = find_embedded_asset(path);
        ASSERT_NE(asset, nullptr);
        const std::string staged = read_all(file);
        EXPECT_EQ(asset->original_size, staged.size());
        auto served = decompress_asset(*asset);
        ASSERT_TRUE(served) << served.error();
        EXPECT_TRUE(*served == staged);
        // Stored compressed: text shrinks, and no asset is kept in the clear.
        if (staged.size() > 4096 && file.extension() != ".png") {
            // PNG data is already compressed and small files gain little, so both are exempt from
            // the halving rule.
            EXPECT_LT(asset->size, staged.size() / 2);
        }
    }
}

TEST(EmbeddedAssets, ContentTypesAndLookUp) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/page/main.js", "text/javascript; charset=utf-8"},
        {"/viewer/companions/pin-window.js", "text/javascript; charset=utf-8"},
        {"/kit/icons.js", "text/javascript; charset=utf-8"},
        {"/styles/styles.css", "text/css; charset=utf-8"},
        {"/app-icon.png", "image/png"},
    };
    for (const auto& c : cases) {
        const EmbeddedAsset* asset = find_embedded_asset(c.path);
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_STREQ(asset->content_type, c.type) << c.path;
    }
    // Look-up is an exact string match: no default page for "/", no case folding, no added slash
    // and no resolving of "..".
    for (const char* missing :
         {"", "/", "index.html", "/INDEX.HTML", "/tools/gen-icons.mjs", "/../index.html",
          "/main.js", "/page/../index.html", "page/main.js"})
        EXPECT_EQ(find_embedded_asset(missing), nullptr) << missing;
}

TEST(EmbeddedAssets, DamagedStreamIsAnErrorNotATruncatedPage) {
    const EmbeddedAsset* real = find_embedded_asset("/index.html");
    ASSERT_NE(real, nullptr);

    // The copy shares the embedded bytes through its pointer, so halving its size cuts the stream
    // without touching the real asset.
    EmbeddedAsset cut = *real;
    cut.size = real->size / 2;
    EXPECT_FALSE(decompress_asset(cut));

    EmbeddedAsset wrong_size = *real;
    // Here the stream is whole but yields one byte more than declared, which must also be an
    // error.
    wrong_size.original_size = real->original_size - 1;
    EXPECT_FALSE(decompress_asset(wrong_size));

    // The asset below points into this string, which therefore has to outlive the call.
    std::string garbage(64, '\x5a');
    EmbeddedAsset junk{"/junk", "text/plain",
                       reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size(), 100};
    EXPECT_FALSE(decompress_asset(junk));
}

}  // namespace
}  // namespace vistelo
