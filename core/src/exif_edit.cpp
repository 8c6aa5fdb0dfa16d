#include "core/src/exif_edit.h"

#include <exiv2/exiv2.hpp>

#include <array>
#include <utility>

#include "base/text.h"
#include "core/src/exif_orientation.h"

namespace vistelo {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEditableFields{{
    {"artist", "Exif.Image.Artist"},
    {"software", "Exif.Image.Software"},
    {"copyright", "Exif.Image.Copyright"},
    {"imagedescription", "Exif.Image.ImageDescription"},
    {"datetimeoriginal", "Exif.Photo.DateTimeOriginal"},
}};

// An APP1 segment holds at most 65535 bytes after its marker, its length field and the six bytes
// of "Exif\0\0" included.
constexpr std::size_t kMaxTiffBytes = 65535 - 2 - 6;

}  // namespace

std::string_view exif_edit_key(std::string_view lower_tag) {
    for (const auto& [tag, key] : kEditableFields)
        if (tag == lower_tag) return key;
    return {};
}

Result<void> set_exif_text(const std::string& path, std::string_view key, std::string_view value) {
    init_exif_reader();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return fail("无法打开文件");
        image->readMetadata();
        // The XMP packet goes back exactly as read, not re-serialised from its parsed form.
        image->writeXmpFromPacket(true);
        Exiv2::ExifData& exif = image->exifData();
        const Exiv2::ExifKey exif_key{std::string(key)};
        for (auto it = exif.findKey(exif_key); it != exif.end(); it = exif.findKey(exif_key))
            exif.erase(it);
        if (!value.empty()) exif[std::string(key)] = std::string(value);

        Exiv2::ByteOrder order = image->byteOrder();
        if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        // The library quietly leaves out what does not fit a JPEG segment; a field that would
        // not survive the write is refused instead of reported as saved.
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, exif);
        Exiv2::ExifData written;
        if (!blob.empty()) Exiv2::ExifParser::decode(written, blob.data(), blob.size());
        const auto kept = written.findKey(exif_key);
        const bool lost = !value.empty() && (kept == written.end() || kept->toString() != value);
        if (blob.size() > kMaxTiffBytes || lost)
            return fail("EXIF 数据超出一个 JPEG 段可容纳的 64 KB，未写入");
        image->setByteOrder(order);
        image->writeMetadata();
        return ok();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace vistelo
