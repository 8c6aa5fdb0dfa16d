/*
 * Turns a source picture into something that can be shown within a long-side bound: the file
 * itself, a reduced preview or a full-size PNG copy. prepare_display answers GIFs directly,
 * refuses files whose decoder is absent and sends the rest down a converted or a native route.
 * Both routes try the stored display record first, then find or make the picture under a name
 * built from the source's identity, and store a record last. Quick previews are the exception:
 * they are returned without a record, so a later call still looks for the full result.
 */
#include "core/src/format_converter/display.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/src/embedded_preview.h"
#include "core/src/encode_image.h"
#include "core/src/exif_orientation.h"
#include "core/src/file_scanner.h"
#include "core/src/format_converter/background.h"
#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/format_converter/cache_sweep.h"
#include "core/src/format_converter/temp_names.h"
#include "core/src/image_loader.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/ffmpeg.h"
#include "core/src/image_loader/raw.h"
#include "core/src/image_ops/orient.h"
#include "core/src/image_ops/resize.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// Counted in bytes, the usual limit for one name on Linux filesystems; view_png_name shortens its
// stem to stay within it.
constexpr std::size_t kNameMax = 255;

bool is_gif_ext(const std::string& path) {
    const FormatEntry* f = format_of_path(path);
    return f && f->id == FormatId::Gif;
}

bool is_raw_path(const std::string& path) { return is_raw_extension(lower_extension(path)); }

// stat follows links, so a link to a regular file passes; a path that cannot be examined counts as
// no file.
bool regular_file(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string errno_text() { return std::strerror(errno); }

// Judges by whether the folder is there in the end, not by the error code of its creation. Callers
// take an empty path to mean that there is no cache to use.
fs::path cache_subdir(const char* name) {
    fs::path root = cache_root_dir();
    if (root.empty()) return {};
    fs::path dir = root / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec) ? dir : fs::path{};
}

// Encodes `picture` into a fresh temporary file beside `final_path` and renames it into place,
// so no reader ever meets half a file. `encode_error` prefixes an encoder failure, `write_error`
// a failure to create, write or rename.
Result<void> write_beside(const fs::path& final_path, const DecodedImage& picture,
                          std::uint8_t quality, std::string_view encode_error,
                          std::string_view write_error) {
    // The temporary file sits in the target's own folder because rename cannot cross filesystems.
    auto tmp = create_conversion_temp(final_path.parent_path(), final_path.extension().string());
    if (!tmp) return fail(format_text(write_error, tmp.error()));
    auto encoded = encode_image(picture, tmp->string(), quality);
    if (!encoded) {
        ::unlink(tmp->c_str());
        return fail(format_text(encode_error, encoded.error()));
    }
    if (::rename(tmp->c_str(), final_path.c_str()) != 0) {
        // The reason is copied before unlink runs, since that call may change errno.
        std::string why = errno_text();
        ::unlink(tmp->c_str());
        return fail(format_text(write_error, why));
    }
    return ok();
}

// A short write counts as a failure, and so does a failed close, because some filesystems report a
// write error only then. On failure the temporary file is removed and a record already at
// final_path stays as it was.
bool write_text_beside(const fs::path& final_path, const std::string& text) {
    auto tmp = create_conversion_temp(final_path.parent_path(), final_path.extension().string());
    if (!tmp) return false;
    int fd = ::open(tmp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp->c_str(), final_path.c_str()) != 0) {
        ::unlink(tmp->c_str());
        return false;
    }
    return true;
}

// PNG carries 8 or 16 bits per sample; a float picture (JPEG XL) is written with 16.
Result<DecodedImage> png_ready(const DecodedImage& picture) {
    ColorType t = picture->type();
    if (t != ColorType::Rgb32F && t != ColorType::Rgba32F) return picture;
    const ColorType out_type = t == ColorType::Rgb32F ? ColorType::Rgb16 : ColorType::Rgba16;
    auto out = TRY(ImageBuffer::create(out_type, picture->width(), picture->height()));
    const std::size_t samples =
        static_cast<std::size_t>(picture->width()) * picture->height() * channel_count(t);
    const float* src = reinterpret_cast<const float*>(picture->data());
    std::uint16_t* dst = reinterpret_cast<std::uint16_t*>(out->data());
    for (std::size_t i = 0; i < samples; ++i) {
        // Samples outside 0 to 1 are cut off because the scaled value would not fit 16 bits: 0.5
        // becomes 32768, while 1.5 ends at 65535.
        float v = std::clamp(src[i], 0.0f, 1.0f);
        dst[i] = static_cast<std::uint16_t>(std::lround(v * 65535.0f));
    }
    return DecodedImage(std::move(out));
}

// The bound is part of the name, so one source keeps a separate record for each bound it was asked
// for, such as 1600 and 2048.
std::string display_record_name(const std::string& key, std::uint32_t bound) {
    return format_text("disp_{}_{}.json", key, bound);
}

}  // namespace

bool needs_view_conversion(const std::string& path) {
    const FormatEntry* f = format_of_path(path);
    return f && f->view == ViewCopy::ViewPng;
}

// Keeps the source's stem readable while the key tells apart files of the same name. For
// photo.tiff and the key 123 the result is photo_123_view.png. A leading dot does not start an
// extension, so .hidden keeps its whole name as the stem.
std::string view_png_name(const std::string& source_path, const std::string& vkey) {
    std::string name = fs::path(source_path).filename().string();
    std::string stem = name;
    if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot != 0)
        stem = name.substr(0, dot);
    if (stem.empty() || !is_valid_utf8(stem)) stem = "image";
    const std::string tail = "_" + vkey + "_view.png";
    // The limit counts bytes: a tail of 13 bytes, as in _123_view.png, leaves 242 for the stem. If
    // byte 242 lies inside a three-byte character, the loop steps back to that character's first
    // byte and the character is dropped whole.
    if (stem.size() + tail.size() > kNameMax) {
        std::size_t cut = kNameMax - tail.size();
        // Back up to the start of a UTF-8 character so the shortened stem stays valid text.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + tail;
}

// Gives the text to show when a needed decoder is absent or too old, and none when decoding can be
// tried. The PSD version test follows the decoder search, because a version only matters once a
// decoder has been found.
std::optional<std::string> missing_decoder_message(const std::string& path) {
    if (is_raw_path(path) && !find_raw_plugin())
        return std::string(
            "未安装 RAW 解码组件（插件）。\n\n请打开「设置 → 插件 → RAW "
            "解码组件」，\n把组件放入插件目录后重试。");
    if (is_ffmpeg_format(path)) {
        if (!ffmpeg_road_decoder_found(path)) return missing_decoder_text(path);
        if (lower_extension(path) == "psd" && !ffmpeg_plugin_version_ok())
            return std::string(
                "当前解码组件版本过旧，还不支持 "
                "PSD。\n\n请到官网下载最新的解码组件包，解压覆盖程序目录的 plugin/ffmpeg "
                "后重试；\n安装版重新安装程序即可恢复。");
    }
    return std::nullopt;
}

// ---- Display records.

std::string display_record_text(const DisplayResult& r) {
    // nlohmann::json keeps object keys sorted, which is the record's fixed order.
    nlohmann::json j{
        {"file", r.path}, {"h", r.h}, {"prev", r.prev}, {"v", kDisplayRecordVersion}, {"w", r.w}};
    // A Linux path need not be valid UTF-8, and a strict dump would throw on such bytes. Replacing
    // them changes the stored path, so read_display_cache normally finds no file there and treats
    // the record as absent.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<DisplayResult> parse_display_record(const std::string& text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto v = j.find("v");
    // Records of another version are treated as absent, so changing the constant retires the
    // stored ones without having to delete them.
    if (v == j.end() || !v->is_number_integer() || v->get<std::int64_t>() != kDisplayRecordVersion)
        return std::nullopt;
    auto file = j.find("file");
    if (file == j.end() || !file->is_string()) return std::nullopt;
    auto side = [&](const char* key) -> std::optional<std::uint32_t> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        if (it->is_number_unsigned()) {
            auto u = it->get<std::uint64_t>();
            if (u > UINT32_MAX) return std::nullopt;
            return static_cast<std::uint32_t>(u);
        }
        auto s = it->get<std::int64_t>();
        if (s < 0 || s > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
        return static_cast<std::uint32_t>(s);
    };
    auto w = side("w"), h = side("h");
    if (!w || !h) return std::nullopt;
    auto prev = j.find("prev");
    // Unlike the members above, prev is optional, and anything but a true boolean reads as false.
    // The last field is not stored, so a result read back has it false.
    DisplayResult r{file->get<std::string>(), *w, *h,
                    prev != j.end() && prev->is_boolean() && prev->get<bool>(), false};
    return r;
}

std::optional<DisplayResult> read_display_cache(const std::string& path, std::uint32_t max_long) {
    auto key = file_cache_key(fs::path(path));
    if (!key) return std::nullopt;
    fs::path root = cache_root_dir();
    if (root.empty()) return std::nullopt;
    auto text = codec::read_small_file(
        (root / "meta" / display_record_name(*key, max_long)).string(), kRecordMaxBytes);
    if (!text) return std::nullopt;
    auto r = parse_display_record(*text);
    // A sweep can delete the picture and leave its record behind, so a record counts only while
    // the file it names is still there.
    if (!r || !regular_file(r->path)) return std::nullopt;
    return r;
}

// Storing is best effort: without a key, a folder or a successful write nothing is reported, and
// the next request works the result out again.
void write_display_cache(const std::string& path, std::uint32_t max_long,
                         const DisplayResult& result) {
    auto key = file_cache_key(fs::path(path));
    if (!key) return;
    fs::path meta = cache_meta_dir();
    if (meta.empty()) return;
    (void)write_text_beside(meta / display_record_name(*key, max_long),
                            display_record_text(result));
}

// ---- Previews.

Result<DisplayResult> write_display_preview(const std::string& path, std::uint32_t w,
                                            std::uint32_t h, std::uint32_t max_long,
                                            const DecodedImage& picture) {
    fs::path dir = cache_subdir("preview");
    auto id = file_identity(path);
    if (!id) return fail(format_text("无法读取文件信息: {}", errno_text()));
    if (dir.empty()) return fail(format_text("写入预览缓存失败: {}", "无法创建缓存目录"));
    // A 6000 by 4000 source bounded at 1600 gives 1600 and an 800 by 600 one gives 800, so small
    // pictures are not enlarged. The floor of 1 covers zero sides. This value, not max_long, goes
    // into the key, so different bounds above the picture's own size share one file.
    const std::uint32_t long_side = std::max<std::uint32_t>(1, std::min(std::max(w, h), max_long));
    const std::string pkey = preview_cache_key(path, *id, long_side);
    const fs::path jpg = dir / ("prev_" + pkey + ".jpg");
    const fs::path png = dir / ("prev_" + pkey + ".png");
    // The key does not tell whether the picture has alpha, so either extension may hold the
    // finished preview. Finding one here saves the scaling and encoding, though the caller has
    // already decoded.
    if (regular_file(jpg)) return DisplayResult{jpg.string(), w, h, true, false};
    if (regular_file(png)) return DisplayResult{png.string(), w, h, true, false};

    // The size comes from the full picture's size, so a picture decoded already reduced (DCT
    // scaling) lands on exactly the size a full decode would give.
    ImageSize target = fit_inside(w, h, long_side, long_side);
    if (target.width == 0 || target.height == 0)
        target = fit_inside(picture->width(), picture->height(), long_side, long_side);
    DecodedImage scaled = picture;
    if (picture->width() != target.width || picture->height() != target.height) {
        auto r = resize(picture, target.width, target.height, ResizeFilter::Lanczos3);
        if (!r) return fail(format_text("编码预览失败: {}", r.error()));
        scaled = *r;
    }
    // JPEG cannot carry alpha, so a picture whose type has that channel goes to PNG, even if its
    // pixels are all opaque.
    const bool alpha = has_alpha(scaled->type());
    const fs::path& final_path = alpha ? png : jpg;
    DecodedImage to_write = scaled;
    if (alpha) {
        auto ready = png_ready(scaled);
        if (!ready) return fail(format_text("编码预览失败: {}", ready.error()));
        to_write = *ready;
    }
    TRY_VOID(write_beside(final_path, to_write, 90, "编码预览失败: {}", "写入预览缓存失败: {}"));
    cache_gc();
    return DisplayResult{final_path.string(), w, h, true, false};
}

std::optional<DisplayResult> find_quick_preview(const std::string& path, std::uint32_t max_long) {
    fs::path dir = cache_subdir("quick");
    if (dir.empty()) return std::nullopt;
    auto key = file_cache_key(fs::path(path));
    if (!key) return std::nullopt;
    const fs::path file = dir / format_text("quick_{}_{}.jpg", *key, max_long);
    // Opening the file and reading its dimensions doubles as the existence test: an absent or
    // unreadable quick file gives none, and the callers then try to make a new one.
    auto opened = open_image_with_format(file.string());
    if (!opened) return std::nullopt;
    auto size = decoder_dimensions(std::move(*opened));
    if (!size) return std::nullopt;
    return DisplayResult{file.string(), size->first, size->second, true, true};
}

std::optional<DisplayResult> write_quick_preview(const std::string& path, std::uint32_t max_long,
                                                 const DecodedImage& picture) {
    if (!picture || picture->width() == 0 || picture->height() == 0) return std::nullopt;
    fs::path dir = cache_subdir("quick");
    if (dir.empty()) return std::nullopt;
    auto key = file_cache_key(fs::path(path));
    if (!key) return std::nullopt;
    DecodedImage small = picture;
    // Only a picture beyond the bound is reduced; a smaller one is encoded at its own size, not
    // enlarged.
    if (std::max(picture->width(), picture->height()) > max_long) {
        ImageSize t = fit_inside(picture->width(), picture->height(), max_long, max_long);
        auto r = reduce_area(picture, t.width, t.height);
        if (!r) return std::nullopt;
        small = *r;
    }
    // JPEG stores each side in 16 bits. After the reduction above, this can only be met when
    // max_long itself is greater than 65535.
    if (small->width() > 65535 || small->height() > 65535) return std::nullopt;
    const fs::path file = dir / format_text("quick_{}_{}.jpg", *key, max_long);
    // The messages are bare placeholders because the error text is dropped: without a quick
    // preview the conversion just goes on to the slower steps.
    if (!write_beside(file, small, 88, "{}", "{}")) return std::nullopt;
    return DisplayResult{file.string(), picture->width(), picture->height(), true, true};
}

// Tries the quick file of an earlier call first, then the preview embedded in the source, which
// spares a full raw decode. None means that the caller has to do the real conversion.
std::optional<DisplayResult> raw_quick_preview(const std::string& path, std::uint32_t max_long) {
    if (auto found = find_quick_preview(path, max_long)) return found;
    auto preview = find_embedded_preview(path, 1024, false);
    if (!preview) return std::nullopt;
    return write_quick_preview(path, max_long, *preview);
}

// ---- View PNGs.

Result<std::string> convert_to_view_png(const std::string& path) {
    // A file that needs no copy is its own answer, so callers get a path to show in either case.
    if (!needs_conversion(path) && !needs_view_conversion(path)) return path;
    // Checked ahead of the cache lookup, so a view PNG stored earlier is not handed out while its
    // decoder is absent.
    if (auto missing = missing_decoder_message(path)) return fail(*missing);
    fs::path root = cache_root_dir();
    auto id = file_identity(path);
    if (!id) return fail(format_text("无法读取文件信息: {}", errno_text()));
    if (root.empty()) return fail(format_text("保存临时文件失败: {}", "无法创建缓存目录"));
    const fs::path final_path = root / view_png_name(path, view_cache_key(path, *id));
    // The name carries the source's identity and the cache version, and write_beside only renames
    // finished files into place, so a file found here needs no decoding.
    if (regular_file(final_path)) return final_path.string();
    auto picture = TRY(decode_for_display(path));
    auto ready = png_ready(picture);
    if (!ready) return fail(format_text("保存临时文件失败: {}", ready.error()));
    TRY_VOID(write_beside(final_path, *ready, 0, "保存临时文件失败: {}", "保存临时文件失败: {}"));
    cache_gc();
    return final_path.string();
}

// ---- The conversion.

namespace {

Result<DisplayResult> answer_quick(const std::string& path, std::uint32_t max_long, bool spawn_full,
                                   DisplayResult quick) {
    // No display record is written for a quick picture. With one, later calls would get it back
    // from read_display_cache and would not reach the full conversion.
    if (spawn_full) spawn_full_conversion(path, max_long);
    return quick;
}

Result<DisplayResult> prepare_converted(const std::string& path, std::uint32_t max_long,
                                        bool background_full, bool allow_quick, bool spawn_full) {
    // The steps run from cheap to costly: stored record, quick preview, half-size raw decode,
    // known dimensions, then a full decode.
    if (auto record = read_display_cache(path, max_long)) return *record;

    if (allow_quick && is_ffmpeg_format(path)) {
        if (auto found = find_quick_preview(path, max_long))
            return answer_quick(path, max_long, spawn_full, *found);
        // The decode width follows the bound but stays between 512 and 1600: a bound of 300
        // decodes at 512 and one of 4000 at 1600. Where the result is still larger than the bound,
        // write_quick_preview reduces it.
        const std::uint32_t width_limit = std::clamp<std::uint32_t>(max_long, 512, 1600);
        if (auto small = decode_with_ffmpeg(path, true, width_limit))
            if (auto quick = write_quick_preview(path, max_long, *small))
                return answer_quick(path, max_long, spawn_full, *quick);
    }
    if (allow_quick && is_raw_path(path))
        if (auto quick = raw_quick_preview(path, max_long))
            return answer_quick(path, max_long, spawn_full, *quick);

    struct stat st {};
    // Raw files above this byte size are decoded at half size to save time, and the result reports
    // the half-size dimensions. If stat fails, the shortcut is skipped and the steps below report
    // the trouble.
    if (stat(path.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) > kHalfSizeRawAbove && is_raw_path(path)) {
        auto half = TRY(decode_raw_with_dcraw(path, true));
        auto result =
            TRY(write_display_preview(path, half->width(), half->height(), max_long, half));
        write_display_cache(path, max_long, result);
        if (background_full) spawn_background_decode(path);
        return result;
    }

    // Remembered dimensions within the bound show that no reduced preview is needed, so the decode
    // that would only measure the picture is skipped. With the view PNG already cached, nothing is
    // decoded at all. Unknown or larger sizes fall through.
    if (auto dims = read_dims_cache(path);
        dims && std::max(dims->width, dims->height) <= max_long) {
        auto view = TRY(convert_to_view_png(path));
        DisplayResult result{view, dims->width, dims->height, false, false};
        write_display_cache(path, max_long, result);
        return result;
    }

    auto picture = TRY(decode_for_display(path));
    // The sides are copied out because the picture may be released below, before the result that
    // needs them is built.
    const std::uint32_t o = picture->width(), t = picture->height();
    DisplayResult result;
    if (std::max(o, t) > max_long) {
        result = TRY(write_display_preview(path, o, t, max_long, picture));
    } else {
        picture
            .reset();  // the view PNG decodes again; external decodes come from the decoded cache
        result = DisplayResult{TRY(convert_to_view_png(path)), o, t, false, false};
    }
    write_display_cache(path, max_long, result);
    return result;
}

Result<DisplayResult> prepare_native(const std::string& path, std::uint32_t max_long) {
    if (auto record = read_display_cache(path, max_long)) return *record;
    auto opened = open_image_with_format(path);
    if (!opened) return fail(open_failed_text(opened.error()));
    auto size = decoder_dimensions(std::move(*opened));
    if (!size) return fail(open_failed_text(size.error()));
    auto [width, height] = *size;
    // width and height are the sides as stored, W and H as shown: a stored 4000 by 3000 picture
    // with a quarter-turn orientation is reported as 3000 by 4000. The bound test below may use
    // the stored pair, since swapping does not change the longer side.
    std::uint32_t W = width, H = height;
    if (auto orientation = read_exif_orientation(path);
        orientation && orientation_swaps_sides(*orientation))
        std::swap(W, H);
    DisplayResult result;
    if (std::max(width, height) > max_long) {
        // Decoding for a bound lets a JPEG use DCT scaling; the preview's size still comes from
        // the full size.
        auto picture = TRY(decode_for_display(path, max_long));
        result = TRY(write_display_preview(path, W, H, max_long, picture));
    } else if (needs_view_conversion(path)) {
        result = DisplayResult{TRY(convert_to_view_png(path)), W, H, false, false};
    } else {
        result = DisplayResult{path, W, H, false, false};
    }
    write_display_cache(path, max_long, result);
    return result;
}

}  // namespace

// Gives the long side of the picture once it is fitted into the box, without enlarging it. For
// 6000 by 4000 in a 1200 by 1000 box the scales are 0.2 and 0.25; the smaller one wins and the
// result is 1200. A zero side in picture or box gives the picture's own long side.
std::uint32_t fitted_long_edge(std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                               std::uint32_t box_h) {
    const std::uint32_t own = std::max(w, h);
    if (w == 0 || h == 0 || box_w == 0 || box_h == 0) return own;
    const double scale = std::min(double(box_w) / w, double(box_h) / h);
    if (scale >= 1.0) return own;
    // The tiny slack keeps an exact fit from rounding up one pixel through floating point.
    const auto edge = static_cast<std::uint32_t>(std::ceil(own * scale - 1e-6));
    return std::clamp<std::uint32_t>(edge, 1, own);
}

std::uint32_t display_bound_for_box(const std::string& path, std::uint32_t max_long,
                                    std::uint32_t box_w, std::uint32_t box_h) {
    // Wherever the bound cannot be narrowed, max_long comes back unchanged: for GIFs, for formats
    // that must be converted, and for files whose header cannot be read.
    if (is_gif_ext(path) || needs_conversion(path)) return max_long;
    auto opened = open_image_with_format(path);
    if (!opened) return max_long;
    auto size = decoder_dimensions(std::move(*opened));
    if (!size) return max_long;
    auto [width, height] = *size;
    if (std::max(width, height) <= max_long) return max_long;
    // The box fit depends on which side is upright. A stored 4000 by 3000 picture in a 1200 by 900
    // box would give 1200, but shown as 3000 by 4000 it gives 900.
    if (auto orientation = read_exif_orientation(path);
        orientation && orientation_swaps_sides(*orientation))
        std::swap(width, height);
    return bound_for_box(width, height, max_long, box_w, box_h);
}

std::uint32_t bound_for_box(std::uint32_t w, std::uint32_t h, std::uint32_t max_long,
                            std::uint32_t box_w, std::uint32_t box_h) {
    // A picture within the bound is shown as it is, with nothing to make.
    if (std::max(w, h) <= max_long) return max_long;
    const std::uint32_t fitted = fitted_long_edge(w, h, box_w, box_h);
    // The inner min matters when max_long is below kSmallestDisplayBound: std::clamp requires a
    // lower limit no greater than the upper, and the result is then max_long.
    return std::clamp(fitted, std::min(kSmallestDisplayBound, max_long), max_long);
}

Result<DisplayResult> prepare_display(const std::string& path, std::uint32_t max_long,
                                      bool background_full, bool allow_quick, bool spawn_full) {
    // A GIF is answered with its own path whatever its size: max_long is not applied, and no cache
    // file or record is made.
    if (is_gif_ext(path)) {
        auto opened = open_image_with_format(path);
        if (!opened) return fail(open_failed_text(opened.error()));
        auto size = decoder_dimensions(std::move(*opened));
        if (!size) return fail(open_failed_text(size.error()));
        return DisplayResult{path, size->first, size->second, false, false};
    }
    // Tested before either route starts, because both begin with the stored record and would
    // otherwise answer from it while the decoder is absent.
    if (auto missing = missing_decoder_message(path)) return fail(*missing);
    if (needs_conversion(path))
        return prepare_converted(path, max_long, background_full, allow_quick, spawn_full);
    return prepare_native(path, max_long);
}

}  // namespace vistelo
