// Our own ICO reader: the largest entry of the directory, held either as PNG or as a bitmap with
// its AND mask.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo::codec {

namespace {

struct IcoEntry {
    std::uint32_t width, height;  // as the directory says; 0 stands for 256
    std::uint16_t bpp;
    std::uint32_t size, offset;
};

bool is_png(const std::uint8_t* p, std::size_t n) {
    static constexpr std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return n >= 8 && std::memcmp(p, kSig, 8) == 0;
}

// Header and directory from the start of the file: the entry to show (largest area, then the
// deepest colour).
Result<IcoEntry> best_entry(Bytes head) {
    const std::uint8_t* p = head.data();
    if (head.size() < 6 || le16(p) != 0 || (le16(p + 2) != 1 && le16(p + 2) != 2))
        return fail("不是 ICO 文件");
    const std::size_t count = le16(p + 4);
    if (count == 0) return fail("ICO 文件没有图像");
    if (head.size() < 6 + 16 * count) return fail(truncated_text());
    IcoEntry best{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + 6 + 16 * i;
        IcoEntry cur{e[0] ? e[0] : 256u, e[1] ? e[1] : 256u, le16(e + 6), le32(e + 8),
                     le32(e + 12)};
        const std::uint64_t area = std::uint64_t{cur.width} * cur.height;
        const std::uint64_t best_area = std::uint64_t{best.width} * best.height;
        if (i == 0 || area > best_area || (area == best_area && cur.bpp > best.bpp)) best = cur;
    }
    return best;
}

}  // namespace

Result<DecodedImage> decode_ico(Bytes data) {
    const IcoEntry e = TRY(best_entry(data));
    if (e.offset >= data.size()) return fail(truncated_text());
    // An entry whose size runs past the end keeps what is there; its decoder finds out whether
    // that is enough.
    Bytes entry = data.subspan(e.offset, std::min<std::size_t>(e.size, data.size() - e.offset));
    if (is_png(entry.data(), entry.size())) return decode_png(entry);
    return decode_ico_dib(entry);
}

Result<Header> ico_header(int fd) {
    std::uint8_t head[6];
    if (TRY(read_at(fd, 0, head, 6)) < 6) return fail(truncated_text());
    const std::size_t count = le16(head + 4);
    std::vector<std::uint8_t> dir(6 + 16 * count);
    const std::size_t got = TRY(read_at(fd, 0, dir.data(), dir.size()));
    const IcoEntry e = TRY(best_entry(Bytes(dir.data(), got)));
    std::uint8_t b[16];
    const std::size_t n = TRY(read_at(fd, e.offset, b, sizeof b));
    if (is_png(b, n)) return png_header(fd, e.offset);
    if (n < 16) return fail(truncated_text());
    const std::int64_t w = static_cast<std::int32_t>(le32(b + 4));
    const std::int64_t h = static_cast<std::int32_t>(le32(b + 8)) / 2;
    if (le32(b) < 16 || w <= 0 || h <= 0) return fail("ICO 位图头无效");
    return Header{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), ColorType::Rgba8};
}

}  // namespace vistelo::codec
