// Image information, file facts and histograms: what the status bar, the details panel and the
// batch dialogs learn about files.
#include <cmath>

#include "core/src/histogram.h"
#include "core/src/image_info.h"
#include "src/commands/commands.h"
#include "src/paths.h"

namespace vistelo {

namespace {

using ojson = nlohmann::ordered_json;

template <class T>
ojson or_null(const std::optional<T>& v) {
    return v ? ojson(*v) : ojson(nullptr);
}

ojson number_or_null(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

ojson gps_json(const GpsInfo& g) {
    ojson j = ojson::object();
    j["latitude"] = number_or_null(g.latitude);
    j["longitude"] = number_or_null(g.longitude);
    j["altitude"] = g.altitude ? number_or_null(*g.altitude) : ojson(nullptr);
    return j;
}

ojson exif_json(const ExifInfo& e) {
    ojson j = ojson::object();
    j["camera"] = or_null(e.camera);
    j["lens"] = or_null(e.lens);
    j["aperture"] = or_null(e.aperture);
    j["shutter"] = or_null(e.shutter);
    j["iso"] = or_null(e.iso);
    j["focal_length"] = or_null(e.focal_length);
    j["taken_at"] = or_null(e.taken_at);
    j["orientation"] = or_null(e.orientation);
    j["gps"] = e.gps ? gps_json(*e.gps) : ojson(nullptr);
    ojson fields = ojson::array();
    for (const auto& [name, value] : e.raw_exif) fields.push_back(ojson::array({name, value}));
    j["raw_exif"] = std::move(fields);
    return j;
}

ojson image_info_json(const ImageInfo& i) {
    ojson j = ojson::object();
    j["width"] = i.width;
    j["height"] = i.height;
    j["format"] = i.format;
    j["real_format"] = or_null(i.real_format);
    j["file_size"] = i.file_size;
    j["file_name"] = i.file_name;
    j["modified"] = i.modified;
    j["exif"] = i.exif ? exif_json(*i.exif) : ojson(nullptr);
    j["megapixels"] = or_null(i.megapixels);
    j["aspect_ratio"] = or_null(i.aspect_ratio);
    j["color_type"] = or_null(i.color_type);
    j["bit_depth"] = or_null(i.bit_depth);
    return j;
}

// EXIF texts are bytes from the file; any that are not UTF-8 reach the page as U+FFFD.
std::string reply_text(const ojson& j) {
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Sizes learnt from camera EXIF or the FFmpeg probe, for the life of the process.
DimsMemo& dims_memo() {
    static DimsMemo memo;
    return memo;
}

Result<std::string> get_image_info(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto read = read_image_info(path, dims_memo());
    if (!read) {
        if (auto missing = missing_file_text(path)) return fail(std::move(*missing));
        return std::move(read).take_error();
    }
    ImageInfo info = std::move(read).value();
    return reply_text(image_info_json(info));
}

Result<std::string> get_files_meta(const Args& args, Context&) {
    // The typed read gives the normalised paths; the reply repeats each one as the caller sent it.
    const auto paths = TRY(args.get<std::vector<std::string>>("paths"));
    const json& sent = (*args.payload())["paths"];
    ojson out = ojson::array();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        FileMeta m = read_file_meta(sent[i].get<std::string>(), paths[i]);
        ojson j = ojson::object();
        j["path"] = std::move(m.path);
        j["size"] = m.size;
        j["width"] = m.width;
        j["height"] = m.height;
        out.push_back(std::move(j));
    }
    return reply_text(out);
}

Result<json> get_histogram(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    RgbHistogram h = TRY(rgb_histogram_of_file(path));
    return json(h);
}

}  // namespace

void register_image_info_commands(Dispatcher& d) {
    d.add_text("get_image_info_cmd", get_image_info);
    d.add_text("get_files_meta_cmd", get_files_meta);
    d.add("get_histogram_cmd", get_histogram);
}

}  // namespace vistelo
