// Commands of the thumbnail cache.
#include <array>

#include "core/src/thumbs.h"
#include "src/commands/commands.h"

namespace vistelo {

namespace {

// The JPEG bytes as a JSON array of numbers, written straight into text: a 40 KB thumbnail is
// forty thousand array elements.
std::string byte_array_text(const std::vector<std::uint8_t>& bytes) {
    static const auto kDigits = [] {
        std::array<std::string, 256> t;
        for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = std::to_string(i);
        return t;
    }();
    std::string out;
    out.reserve(bytes.size() * 4 + 2);
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += kDigits[bytes[i]];
    }
    out += ']';
    return out;
}

Result<std::string> generate_thumbnail_cmd(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto size = TRY(args.opt<std::uint32_t>("maxSize")).value_or(kDefaultThumbSize);
    auto jpeg = TRY(generate_thumbnail(path, size, thumbs_dir()));
    return byte_array_text(jpeg);
}

Result<json> get_thumb_cache_size(const Args&, Context&) {
    return json(TRY(thumb_cache_size(thumbs_dir())));
}

Result<json> clear_thumb_cache_cmd(const Args&, Context&) {
    TRY_VOID(clear_thumb_cache(thumbs_dir()));
    return json(nullptr);
}

}  // namespace

void register_thumb_commands(Dispatcher& d) {
    d.add_text("generate_thumbnail", generate_thumbnail_cmd);
    d.add("get_thumb_cache_size_cmd", get_thumb_cache_size);
    d.add("clear_thumb_cache_cmd", clear_thumb_cache_cmd);
}

}  // namespace vistelo
