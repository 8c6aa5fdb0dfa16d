/*
 * Finds an image's orientation number, first through Exiv2 and then, when that yields nothing, by
 * scanning the first bytes of the file. Both routes open the path with codec::open_regular_file,
 * and Exiv2 is handed that descriptor by name instead of the path. A failure in either route
 * becomes an absent value, so read_exif_orientation reports no errors.
 */
#include "core/src/exif_orientation.h"

#include <fcntl.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <mutex>

#include "core/src/image_loader/codecs.h"

namespace vistelo {

namespace {

std::optional<std::uint16_t> orientation_by_reader(const std::string& path) {
    auto source = ExifSource::open(path);
    if (!source) return std::nullopt;
    try {
        // The name stays valid only while source holds its descriptor, so source is declared
        // outside the try block and outlives image.
        auto image = Exiv2::ImageFactory::open(source->name());
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() == 0) return std::nullopt;
        switch (it->typeId()) {
            case Exiv2::unsignedByte:
            case Exiv2::unsignedShort:
            case Exiv2::unsignedLong: return static_cast<std::uint16_t>(it->toLong(0));
            default: return std::nullopt;
        }
    } catch (...) {
        // Exiv2 throws on files it cannot read; swallowing that here lets the scan have its turn.
        return std::nullopt;
    }
}

std::optional<std::uint16_t> orientation_by_scan(const std::string& path) {
    auto opened = codec::open_regular_file(path);
    if (!opened) return std::nullopt;
    const int fd = *opened;
    std::uint8_t buf[65536];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);  // one read, as much as it gives
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return scan_tiff_orientation({buf, static_cast<std::size_t>(n)});
}

}  // namespace

Result<ExifSource> ExifSource::open(const std::string& path) {
    return ExifSource(TRY(codec::open_regular_file(path)));
}

ExifSource::~ExifSource() {
    // A moved-from object holds -1 and closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

std::string ExifSource::name() const { return "/proc/self/fd/" + std::to_string(fd_); }

void init_exif_reader() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize();
    });
}

std::optional<std::uint16_t> read_exif_orientation(const std::string& path) {
    init_exif_reader();
    if (auto v = orientation_by_reader(path)) return v;
    return orientation_by_scan(path);
}

}  // namespace vistelo
