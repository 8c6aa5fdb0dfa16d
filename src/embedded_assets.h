// The page assets carried inside the executable, one brotli stream each, served decompressed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vistelo {

struct EmbeddedAsset {
    const char* path;           // as the page asks for it: "/index.html"
    const char* content_type;   // the Content-Type header it is served with
    const unsigned char* data;  // one brotli stream
    std::size_t size;
    std::size_t original_size;
};

// The table generated at build time from the staged page (ui/tools/embed_assets.cpp).
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

std::span<const EmbeddedAsset> embedded_assets();

// The asset under exactly this path, or none.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// The asset's original bytes; fails when the stream is damaged or does not end at the recorded
// size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace vistelo
