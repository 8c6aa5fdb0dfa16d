/*
 * Loads a file's metadata through Exiv2 once and answers later queries from memory: display
 * strings, unsigned numbers, the GPS position and facts about the image directories.
 * read_exif_block keeps the full Exiv2 data together with an index of the entries that classify
 * accepts, and the lookups by tag search that index. exif_image_directories walks the full data
 * instead, because further directories are not indexed. The index points into the data, so the
 * data must stay unchanged once the block is built.
 */
#include "core/src/exif_fields.h"

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <vector>

#include "base/text.h"
#include "core/src/exif_orientation.h"

namespace vistelo {

struct ExifBlock::Data {
    Exiv2::ExifData exif;
    // The fields of the image directories in the reader's order; maker-note internals and
    // further images of multi-image files are left out.
    struct Field {
        // Not owned; points at an entry of `exif` above. Moving an ExifBlock only moves the
        // pointer to Data, so these addresses stay valid.
        const Exiv2::Exifdatum* datum;
        ExifDir dir;
        ExifImage image;
    };
    std::vector<Field> fields;
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Data type to destroy it.
ExifBlock::ExifBlock(std::unique_ptr<Data> d) : d_(std::move(d)) {}
ExifBlock::ExifBlock(ExifBlock&&) noexcept = default;
ExifBlock& ExifBlock::operator=(ExifBlock&&) noexcept = default;
ExifBlock::~ExifBlock() = default;

namespace {

// The directory of a field by the reader's group name, or none for groups that are not listed.
std::optional<ExifBlock::Data::Field> classify(const Exiv2::Exifdatum& d) {
    // Names are compared whole, so "Image2" or a maker-note group matches nothing and stays out of
    // the index.
    const std::string g = d.groupName();
    if (g == "Image") return ExifBlock::Data::Field{&d, ExifDir::Image, ExifImage::Primary};
    if (g == "Photo") return ExifBlock::Data::Field{&d, ExifDir::Exif, ExifImage::Primary};
    if (g == "GPSInfo") return ExifBlock::Data::Field{&d, ExifDir::Gps, ExifImage::Primary};
    if (g == "Iop") return ExifBlock::Data::Field{&d, ExifDir::Interop, ExifImage::Primary};
    // Shares the directory value of "Image"; only the ExifImage value tells a thumbnail's width
    // from the main picture's.
    if (g == "Thumbnail") return ExifBlock::Data::Field{&d, ExifDir::Image, ExifImage::Thumbnail};
    return std::nullopt;
}

std::string display_text(const Exiv2::Exifdatum& d) {
    // Formatting a malformed value may throw. The empty text returned then counts as no value for
    // the callers, so one bad field does not stop a listing.
    try {
        return d.print();
    } catch (...) {
        return {};
    }
}

// Removes every quote at both ends, not just one pair. The result is a view of the caller's text,
// which has to outlive it.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

std::string_view trim_space(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Returns the first match in the reader's order, so later duplicates of a tag are ignored. The
// entry belongs to the block.
const Exiv2::Exifdatum* find(const ExifBlock& exif, ExifDir dir, ExifImage image,
                             std::uint16_t tag) {
    for (const auto& f : exif.data().fields)
        if (f.dir == dir && f.image == image && f.datum->tag() == tag) return f.datum;
    return nullptr;
}
const Exiv2::Exifdatum* find_gps(const ExifBlock& exif, std::uint16_t tag) {
    return find(exif, ExifDir::Gps, ExifImage::Primary, tag);
}

// The first three (or one) unsigned rationals of a field as numbers, when it has that type.
std::optional<std::vector<double>> rationals(const Exiv2::Exifdatum* d, long at_least) {
    // `at_least` is both the required count and the number of values read: 3 for an angle, 1 for
    // an altitude.
    if (!d || d->typeId() != Exiv2::unsignedRational || d->count() < at_least) return std::nullopt;
    std::vector<double> out;
    for (long i = 0; i < at_least; ++i) {
        const Exiv2::Rational r = d->toRational(i);
        // Exiv2 hands out signed numbers here; the cast restores large unsigned ones, so
        // -294967296 becomes 4000000000 again.
        out.push_back(static_cast<double>(static_cast<std::uint32_t>(r.first)) /
                      static_cast<double>(static_cast<std::uint32_t>(r.second)));
    }
    return out;
}

bool ascii_starts_with(const Exiv2::Exifdatum* d, char c) {
    // An absent, differently typed or empty field counts as no match, so a missing reference
    // leaves the angle positive.
    if (!d || d->typeId() != Exiv2::asciiString || d->count() == 0) return false;
    const std::string s = d->toString();
    return !s.empty() && s[0] == c;
}

std::optional<double> degrees(const ExifBlock& exif, std::uint16_t value_tag, std::uint16_t ref_tag,
                              char negative) {
    auto v = rationals(find_gps(exif, value_tag), 3);
    if (!v) return std::nullopt;
    // Degrees, minutes and seconds: 48, 51 and 30 give 48 + 0.85 + 0.0083, about 48.858.
    double deg = (*v)[0] + (*v)[1] / 60.0 + (*v)[2] / 3600.0;
    if (ascii_starts_with(find_gps(exif, ref_tag), negative)) deg = -deg;
    return deg;
}

}  // namespace

Result<ExifBlock> read_exif_block(const std::string& path) {
    init_exif_reader();
    auto data = std::make_unique<ExifBlock::Data>();
    const ExifSource source = TRY(ExifSource::open(path));
    try {
        auto image = Exiv2::ImageFactory::open(source.name());
        if (!image.get()) return fail("无法读取文件");
        image->readMetadata();
        // Copies the entries out of `image`, which is gone after this block.
        data->exif = image->exifData();
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("无法读取 EXIF 信息");
    }
    if (data->exif.empty()) return fail("没有 EXIF 信息");
    // The index is built from the block's own copy, since its pointers have to last as long as the
    // block.
    for (const auto& d : data->exif)
        if (auto f = classify(d)) data->fields.push_back(*f);
    return ExifBlock(std::move(data));
}

std::optional<std::pair<std::string, std::string>> exif_field_strings_next(ExifFieldIterator& it) {
    const auto& fields = it.block_->data().fields;
    while (it.next_ < fields.size()) {
        // The position advances before the value is looked at, so a skipped field is not met again
        // on the next call.
        const Exiv2::Exifdatum& d = *fields[it.next_++].datum;
        const std::string text = display_text(d);
        // Quotes go first, then white space, so blanks inside the quotes are removed too. The view
        // refers to `text` and is copied on return.
        const std::string_view value = trim_space(strip_quotes(text));
        if (value.empty()) continue;
        std::string name = d.tagName();
        // The reader names a tag it does not know by its number.
        if (name.size() == 6 && name.compare(0, 2, "0x") == 0) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const std::uint16_t t = d.tag();
            name = "Tag(0x";
            // Takes four bits at a time from the top: 0x9C9B yields 9, C, 9, B and the name
            // "Tag(0x9C9B)".
            for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(t >> shift) & 0xF];
            name += ")";
        }
        return std::make_pair(std::move(name), std::string(value));
    }
    return std::nullopt;
}

std::optional<std::string> exif_field_string(const ExifBlock& exif, ExifTag tag, ExifImage image) {
    const Exiv2::Exifdatum* d = find(exif, tag.dir, image, tag.number);
    if (!d) return std::nullopt;
    const std::string text = display_text(*d);
    // Only quotes are removed here, so a value of blanks is returned, whereas the iterator would
    // skip it.
    const std::string_view value = strip_quotes(text);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

namespace {

std::optional<std::uint32_t> unsigned_value(const Exiv2::Exifdatum& d, long index = 0) {
    // Guards the second component too: a field with one value has none at index 1.
    if (d.count() <= index) return std::nullopt;
    switch (d.typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong: return static_cast<std::uint32_t>(d.toLong(index));
        case Exiv2::unsignedRational: {
            const Exiv2::Rational r = d.toRational(index);
            const auto num = static_cast<std::uint32_t>(r.first),
                       den = static_cast<std::uint32_t>(r.second);
            if (den == 0) return std::nullopt;
            // Adding half the divisor rounds to the nearest whole number: 7/2 becomes (7 + 1) / 2
            // = 4. The sum is made in 64 bits so that a large numerator cannot overflow.
            return static_cast<std::uint32_t>((std::uint64_t{num} + den / 2) / den);
        }
        default: return std::nullopt;
    }
}

// The groups the reader gives the main directories of a TIFF structure: "Image" for the
// first, "Image2", "Image3", ... for further ones and "SubImage1", ... for sub-directories.
bool is_image_directory_group(const std::string& g) {
    auto digits_after = [&](std::string_view prefix) {
        // At least one character must follow the prefix, so plain "Image" needs its own test below
        // and "SubImage" without a number is refused.
        if (g.size() <= prefix.size() || g.compare(0, prefix.size(), prefix) != 0) return false;
        return g.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
    return g == "Image" || digits_after("Image") || digits_after("SubImage");
}

}  // namespace

std::optional<std::uint32_t> exif_field_uint(const ExifBlock& exif, ExifTag tag, ExifImage image) {
    const Exiv2::Exifdatum* d = find(exif, tag.dir, image, tag.number);
    // Rationals are refused rather than rounded. exif_image_directories calls unsigned_value
    // directly and does accept them.
    if (!d || d->typeId() == Exiv2::unsignedRational) return std::nullopt;
    return unsigned_value(*d);
}

std::vector<TiffDirectoryFacts> exif_image_directories(const ExifBlock& exif) {
    // A list searched by name rather than a map, so the directories come out in the order they
    // first appear.
    std::vector<std::pair<std::string, TiffDirectoryFacts>> dirs;
    for (const auto& d : exif.data().exif) {
        const std::string g = d.groupName();
        if (!is_image_directory_group(g)) continue;
        auto it =
            std::find_if(dirs.begin(), dirs.end(), [&](const auto& e) { return e.first == g; });
        if (it == dirs.end()) it = dirs.insert(dirs.end(), {g, TiffDirectoryFacts{}});
        TiffDirectoryFacts& f = it->second;
        // A missing component or unsupported type reads as 0, the same as a stored zero.
        auto value = [&](long index = 0) { return unsigned_value(d, index).value_or(0); };
        switch (d.tag()) {
            case 254: f.new_subfile_type = value(); break;
            case 256: f.width = value(); break;
            case 257: f.height = value(); break;
            // Takes the first component only: 8 for a picture that lists 8, 8, 8.
            case 258: f.bits_per_sample = value(); break;
            case 262: f.photometric = value(); break;
            case 277: f.samples_per_pixel = value(); break;
            case 0xC620:
                // Width and height are the two components of a single field.
                f.crop_width = value(0);
                f.crop_height = value(1);
                break;
            default: break;
        }
    }
    std::vector<TiffDirectoryFacts> out;
    for (auto& e : dirs) out.push_back(e.second);
    return out;
}

std::optional<GpsInfo> exif_gps(const ExifBlock& exif) {
    // Tags 1 and 2 hold the latitude's reference and value, 3 and 4 the longitude's. Without both
    // angles there is no position at all.
    auto lat = degrees(exif, 2, 1, 'S');
    if (!lat) return std::nullopt;
    auto lon = degrees(exif, 4, 3, 'W');
    if (!lon) return std::nullopt;
    GpsInfo gps{*lat, *lon, std::nullopt};
    // The altitude is optional: without it the position is still returned.
    if (auto alt = rationals(find_gps(exif, 6), 1)) {
        double a = (*alt)[0];
        const Exiv2::Exifdatum* ref = find_gps(exif, 5);
        // A reference of 1 means below sea level, so 12.5 becomes -12.5. Without a reference the
        // altitude stays positive.
        if (ref && ref->typeId() == Exiv2::unsignedByte && ref->count() >= 1 && ref->toLong(0) == 1)
            a = -a;
        gps.altitude = a;
    }
    return gps;
}

}  // namespace vistelo
