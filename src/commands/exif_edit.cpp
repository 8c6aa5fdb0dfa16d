// Setting an EXIF text field of a JPEG through a staged copy, and the position stored in a
// file's EXIF as one line of text.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "base/text.h"
#include "core/src/exif_edit.h"
#include "core/src/exif_fields.h"
#include "core/src/image_writer.h"
#include "src/commands/commands.h"

namespace vistelo {

namespace {

namespace fs = std::filesystem;

// The tag is written into a staged copy, which takes the original's place only in the last step; a
// failure in any earlier step returns before that.
Result<json> modify_exif_cmd(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    auto tag = TRY(args.get<std::string>("tag"));
    auto value = TRY(args.get<std::string>("value"));

    if (!has_jpeg_extension(path)) return fail("仅 JPEG 格式支持 EXIF 编辑");
    const std::string_view key = exif_edit_key(ascii_lower(tag));
    // An empty key is how the lookup reports a tag that cannot be edited.
    if (key.empty()) return fail(format_text("不支持的 EXIF 字段: {}", tag));
    TRY_VOID(refuse_animated_target(path));

    StagedFile staged = TRY(StagedFile::create(path));
    std::error_code ec;
    // Without the overwrite option the copy would fail whenever the staged file already exists.
    fs::copy_file(path, staged.path(), fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    if (auto r = set_exif_text(staged.path(), key, value); !r)
        return fail(format_text("写入 EXIF 失败: {}", r.error()));
    // Flush first, then replace, so that the original gives way only to a copy whose flush
    // succeeded.
    TRY_VOID(staged.flush());
    TRY_VOID(staged.replace_target());
    // Keeps the part after the last dot: "Exif.Image.Artist" becomes "Artist". Without a dot,
    // rfind gives npos, and adding 1 wraps to 0, so the whole key is shown.
    const std::string_view name = key.substr(key.rfind('.') + 1);
    return json(format_text("已保存 {} = \"{}\"", name, value));
}

// "31.2304°N 121.4737°E"; none without a readable position.
std::optional<std::string> gps_text(const std::string& path) {
    if (::access(path.c_str(), R_OK) != 0) return std::nullopt;
    auto exif = read_exif_block(path);
    if (!exif) return std::nullopt;
    const auto gps = exif_gps(*exif);
    if (!gps) return std::nullopt;
    char text[96];
    // The letter carries the sign, so the number is printed without it: -33.8688 becomes
    // "33.8688°S". Zero counts as N or E.
    std::snprintf(text, sizeof text, "%.4f°%s %.4f°%s", std::fabs(gps->latitude),
                  gps->latitude >= 0 ? "N" : "S", std::fabs(gps->longitude),
                  gps->longitude >= 0 ? "E" : "W");
    return std::string(text);
}

Result<json> get_gps_cmd(const Args& args, Context&) {
    auto path = TRY(args.get<std::string>("path"));
    if (auto text = gps_text(path)) return json(*text);
    // A file without a position is an ordinary case, so the page gets null and not an error.
    return json(nullptr);
}

}  // namespace

void register_exif_edit_commands(Dispatcher& d) {
    d.add("modify_exif_cmd", modify_exif_cmd);
    d.add("get_gps_cmd", get_gps_cmd);
}

}  // namespace vistelo
