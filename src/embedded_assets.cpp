#include "src/embedded_assets.h"

#include <brotli/decode.h>

namespace vistelo {

std::span<const EmbeddedAsset> embedded_assets() { return {kEmbeddedAssets, kEmbeddedAssetCount}; }

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
    for (const auto& a : embedded_assets())
        if (path == a.path) return &a;
    return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    // One spare byte reveals a stream longer than recorded; exactly the recorded size must come
    // out.
    std::string out(asset.original_size + 1, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.original_size)
        return fail(std::string("damaged page asset ") + asset.path);
    out.resize(size);
    return out;
}

}  // namespace vistelo
