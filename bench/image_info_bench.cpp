// Image information timings. `make DIR` writes the fixtures once: a 24 MP photo-like JPEG with a
// camera's EXIF block and 2,000 small JPEGs; `meta DIR` times the file facts of the 2,000 files
// (files per second); `info FILE RUNS` times warm image-information requests (milliseconds).
// bench/image_info.sh runs them beside `exiv2 -pa` of the same photo.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/src/image_info.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Only make uses this count, while meta times whatever files the directory holds. After lowering
// it, files from an earlier make stay and are still counted until the directory is emptied.
constexpr int kMetaFiles = 2000;

// Takes the vector by value, so the sort leaves the caller's order alone. For an even count it
// gives the upper of the two middle values, not their mean: with 4 values it picks index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Smooth waves with grain, so the encoder does photo-like work and the file has a photo's size.
void write_photo(const fs::path& path, int w, int h) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    // The fixed start value gives the same grain, and so the same pixels, on every make.
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7. The low bits of this
            // kind of generator repeat after short periods.
            const int grain = static_cast<int>(seed >> 28) - 8;
            unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            const double fx = x * 6.0 / w, fy = y * 6.0 / h;
            // A wave of 90 around 128 plus the grain stays within 30 to 225, so the clamp only
            // matters if the amplitudes are raised.
            p[0] = static_cast<unsigned char>(
                std::clamp(128 + 90 * std::sin(fx + fy) + grain, 0.0, 255.0));
            p[1] = static_cast<unsigned char>(
                std::clamp(128 + 90 * std::sin(fx * 1.7 - fy) + grain, 0.0, 255.0));
            p[2] = static_cast<unsigned char>(
                std::clamp(128 + 90 * std::cos(fy * 2.3) + grain, 0.0, 255.0));
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The null buffer lets TurboJPEG allocate the output, which is why tjFree releases it below.
    // Pitch 0 means rows packed without padding.
    tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0);
    // The temporary stream closes at the end of this statement, so the data is flushed before
    // Exiv2 opens the same path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    tjFree(out);
    tjDestroy(tj);

    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Vistelo";
    exif["Exif.Image.Model"] = "Bench 24";
    // The C++ type picks the EXIF type: uint16_t is stored as a SHORT, uint32_t as a LONG.
    // Orientation 6 asks viewers for a quarter turn, while the pixel dimension tags below keep the
    // unrotated width and height.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.Software"] = "bench";
    exif["Exif.Image.DateTime"] = "2024:05:01 13:45:00";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 13:45:00";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(35, 1);
    exif["Exif.Photo.LensModel"] = "Zoom 24-70";
    exif["Exif.Photo.PixelXDimension"] = uint32_t(w);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(h);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Exiv2 parses this text as three rationals: 31 degrees, 14 minutes, 0 seconds.
    exif["Exif.GPSInfo.GPSLatitude"] = "31/1 14/1 0/1";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "121/1 28/1 0/1";
    // The tags live only in memory until this call puts them into the file.
    image->writeMetadata();
}

int make(const fs::path& dir) {
    fs::create_directories(dir / "meta");
    write_photo(dir / "photo-24mp.jpg", 6000, 4000);
    const fs::path first = dir / "meta" / "IMG_0000.jpg";
    write_photo(first, 1600, 1200);
    // The small picture is encoded once and copied 1,999 times, so the files differ in name only.
    // Overwriting lets make run again on the same directory.
    for (int i = 1; i < kMetaFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        fs::copy_file(first, dir / "meta" / name, fs::copy_options::overwrite_existing);
    }
    return 0;
}

int meta(const fs::path& dir) {
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(dir / "meta")) paths.push_back(e.path().string());
    // Listing and sorting happen before the clock starts. Directory order is unspecified, so
    // sorting gives each pass the same sequence.
    std::sort(paths.begin(), paths.end());
    std::vector<double> rates;
    std::uint64_t pixels = 0;
    for (int run = 0; run < 5; ++run) {
        // Reset per pass, so the printed total covers one pass: 2,000 files of 1600 x 1200 give
        // 3,840,000,000.
        pixels = 0;
        auto t = Clock::now();
        for (const auto& p : paths) {
            auto m = vistelo::read_file_meta(p, p);
            pixels += std::uint64_t{m.width} * m.height;
        }
        rates.push_back(static_cast<double>(paths.size()) / (ms_since(t) / 1000.0));
    }
    std::printf("files_meta %zu files, %llu pixels in all\n", paths.size(),
                static_cast<unsigned long long>(pixels));
    std::printf("files_per_s %.0f\n", median(rates));
    // A total of zero means that no file yielded dimensions, so the run counts as failed whatever
    // rate it printed.
    return pixels == 0 ? 1 : 0;
}

int info(const std::string& file, int runs) {
    vistelo::DimsMemo memo;
    // This untimed call proves that the file can be read and supplies the printed facts. The timed
    // calls get the same memo and their results are dropped.
    auto first = vistelo::read_image_info(file, memo);
    if (!first) {
        std::fprintf(stderr, "failed: %s\n", first.error().c_str());
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        (void)vistelo::read_image_info(file, memo);
        times.push_back(ms_since(t));
    }
    std::printf("image_info %s: %ux%u, %zu EXIF fields\n", file.c_str(), first->width,
                first->height, first->exif ? first->exif->raw_exif.size() : 0);
    std::printf("warm_ms %.3f\n", median(times));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The mode stays empty without a second argument, so argv[2] is read only when it exists;
    // otherwise control falls through to the usage text.
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "make") return make(argv[2]);
    if (mode == "meta") return meta(argv[2]);
    if (mode == "info") return info(argv[2], argc > 3 ? std::atoi(argv[3]) : 50);
    std::fprintf(stderr,
                 "usage: vistelo-bench-image-info make DIR | meta DIR | info FILE [RUNS]\n");
    return 2;
}
