// Component status: which optional decoder components were found, where, and with which
// manifest (the decoders first, then the recognition plug-ins); and opening a component's folder
// for the user.
#include <system_error>

#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "core/src/plugin_locations.h"
#include "platform/known_folders.h"
#include "src/commands/commands.h"
#include "src/folder_opener.h"
#include "src/ocr_plugin.h"

namespace vistelo {

namespace {

// A path is raw bytes on Linux and need not be UTF-8, while JSON text must be.
std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

// Whitespace is only used to decide whether the value is blank. "  " gives the fallback, but " RAW
// " comes back unchanged, with its spaces.
std::string trimmed_or(const std::string& value, const char* fallback) {
    auto first = value.find_first_not_of(" \t\r\n\v\f");
    return first == std::string::npos ? std::string(fallback) : value;
}

// What is fixed for a built-in component. The two defaults stand in when there is no manifest or
// its text is blank.
struct ComponentRow {
    const char* id;
    const char* type;
    bool bundled;
    const char* default_name;
    const char* default_desc;
};

// Builds one component's row. `found` is the folder in use, or empty if there is none, and
// `system_copy` matters only when it is set.
json status_row(const Locations& loc, const ComponentRow& row, const std::optional<fs::path>& found,
                bool system_copy) {
    auto user_dir = user_plugin_path(loc, row.id);
    // A copy installed by the system carries no manifest; a missing one may have one waiting in
    // the user folder.
    std::optional<PluginManifest> manifest;
    if (!found)
        manifest = read_plugin_manifest(user_dir);
    else if (!system_copy)
        manifest = read_plugin_manifest(*found);
    // Without a manifest the version, licence and similar texts come from a default record, while
    // name and description come from the row. `manifest` itself is still tested below to tell the
    // two cases apart.
    PluginManifest m = manifest.value_or(PluginManifest{});
    return json{
        {"id", row.id},
        {"type", row.type},
        {"bundled", row.bundled},
        {"name", manifest ? trimmed_or(m.name, row.default_name) : row.default_name},
        {"desc", manifest ? trimmed_or(m.description, row.default_desc) : row.default_desc},
        {"version", m.version},
        {"license", m.license},
        {"copyright", m.copyright},
        {"usage", m.usage},
        {"homepage", m.homepage},
        {"installed", found.has_value()},
        {"origin", found ? (system_copy ? std::string("other") : plugin_location_label(loc, *found))
                         : std::string("none")},
        {"dir", found ? json(path_text(*found)) : json(nullptr)},
        {"userDir", path_text(user_dir)},
    };
}

constexpr ComponentRow kFfmpegRow{
    kFfmpegId, "decoder", true, "HEIC / AVIF / PSD 解码组件",
    "iPhone 默认的 HEIC/HEIF、网页常见的 AVIF（含 AV1）与 Photoshop PSD（合成图）解码"};
constexpr ComponentRow kRawRow{kRawPluginId, "raw", false, "RAW 解码组件",
                               "索尼 ARW / 佳能 CR2·CR3 / 尼康 NEF 等相机原始格式的查看与转换"};
// The system's heif-convert, which reads the HEIC/HEIF files an FFmpeg without HEIF cannot.
constexpr ComponentRow kHeifRow{
    kHeifDecoderId, "decoder", false, "HEIF 解码组件（heif-convert）",
    "iPhone 默认的 HEIC/HEIF 照片解码，由 libheif-examples 软件包提供；FFmpeg 无法读取时使用"};

// The caches are dropped before anything is queried, so a component added or removed since the
// last call shows up. Moving the reset below the status calls would report the old state.
Result<json> plugins_status_cmd(const Args&, Context&) {
    reset_component_caches();
    auto loc = component_locations();

    // The three built-in components go through status_row; the recognition plug-ins carry their
    // own descriptor and are written out directly.
    auto ffmpeg = ffmpeg_component_status();
    auto raw = raw_component_status();
    auto heif = heif_component_status();
    json plugins = json::array();
    plugins.push_back(status_row(loc, kFfmpegRow, ffmpeg.dir, ffmpeg.system_copy));
    plugins.push_back(status_row(loc, kRawRow, raw.dir, raw.system_copy));
    plugins.push_back(status_row(loc, kHeifRow, heif.dir, heif.system_copy));
    // The same `loc` serves the scan, the labels and the user folders, so the rows agree with each
    // other.
    for (auto& p : scan_ocr_plugins(loc)) {
        const auto& d = p.descriptor;
        plugins.push_back(json{
            {"id", d.id},
            {"type", "ocr"},
            {"bundled", false},
            {"name", d.name.empty() ? d.id : d.name},
            {"desc", d.description},
            {"version", d.version},
            {"license", d.license},
            {"copyright", d.copyright},
            {"usage", d.usage},
            {"homepage", d.homepage},
            {"installed", ocr_plugin_installed(p)},
            {"origin", plugin_location_label(loc, p.folder)},
            {"dir", path_text(p.folder)},
            {"userDir", path_text(user_plugin_path(loc, d.id))},
        });
    }

    // If the program's own path cannot be found, "exe" is an empty string and the rest of the
    // status is still sent.
    auto exe = platform::exe_path();
    return json{
        {"plugins", std::move(plugins)},
        {"mode", is_installed(loc) ? "installed" : "portable"},
        {"installRoot", path_text(user_plugin_dir(loc))},
        {"exe", exe ? path_text(*exe) : std::string()},
    };
}

// One plain name: never a path that could lead outside the plug-in folder.
bool is_plain_name(const std::string& id) {
    // Only the whole names "." and ".." are refused, so "a..b" passes while "a/b" does not. A NUL
    // byte would end the path early in system calls.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// Starts from the user's plug-in folder for the id and switches to the folder in use if the
// component is found elsewhere.
Result<json> open_plugin_dir_cmd(const Args& args, Context& ctx) {
    auto id = TRY(args.get<std::string>("id"));
    // This has to come before the id becomes part of a path, because the folder is created below
    // if it is missing.
    if (!is_plain_name(id)) return fail("打开目录失败: 无效的插件 ID");
    auto loc = component_locations();
    fs::path folder = user_plugin_path(loc, id);
    // The RAW id is settled in this branch even when nothing is found, so it is never looked up
    // among the recognition plug-ins.
    if (id == kRawPluginId) {
        if (auto [found, user_dir] = raw_plugin_status(); found) folder = *found;
    } else if (auto plugin = find_ocr_plugin(id)) {
        folder = plugin->folder;
    }
    std::error_code ec;
    // A folder that already exists is no error here. For a component not yet installed this
    // creates the place to put it, so there is something to open.
    fs::create_directories(folder, ec);
    if (ec) return fail("创建插件目录失败: " + ec.message());
    auto opened = open_folder(ctx, folder);
    if (!opened) return fail("打开目录失败: " + opened.error());
    return json(nullptr);
}

}  // namespace

void register_plugin_commands(Dispatcher& d) {
    d.add("plugins_status_cmd", plugins_status_cmd);
    d.add("open_plugin_dir_cmd", open_plugin_dir_cmd);
}

}  // namespace vistelo
