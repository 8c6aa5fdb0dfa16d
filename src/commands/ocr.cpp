// Text recognition commands: recognising an image or a region of it, the engine list of the
// settings dialog, and whether and in which languages the system engine can recognise.
#include "src/ocr.h"
#include "core/src/image_loader/components.h"
#include "core/src/image_loader/external_decode.h"
#include "src/commands/commands.h"
#include "src/ocr_system.h"
#include "src/settings/store.h"
#include "src/table_rec.h"

namespace vistelo {

namespace {

// A recogniser placed in the context wins. Otherwise a single fallback is built on first need and
// shared by later calls until the process ends, so the returned reference stays valid.
TextRecognizer& recognizer(Context& ctx) {
    if (auto* r = ctx.find<TextRecognizer>()) return *r;
    static auto fallback = platform::make_tesseract_recognizer();
    return *fallback;
}

std::string folder_text(const fs::path& p) { return lossy_utf8(p.native()); }

// `region`: absent or null, an object {x, y, w, h} or an array of exactly four numbers.
Result<std::optional<OcrRegion>> region_arg(const Args& args) {
    // The region is read from the raw payload because it may take two shapes. Without an object
    // payload there is no region, which is not an error.
    const json* payload = args.payload();
    if (!payload || !payload->is_object()) return std::optional<OcrRegion>{};
    auto it = payload->find("region");
    if (it == payload->end() || it->is_null()) return std::optional<OcrRegion>{};
    const json& v = *it;
    OcrRegion r;
    // Both arrays share one order, so index i pairs a JSON name with its field. Reorder them only
    // together, as the array form relies on the same order.
    double* fields[4] = {&r.x, &r.y, &r.w, &r.h};
    constexpr const char* kNames[4] = {"x", "y", "w", "h"};
    // Converts one number into its field; a wrong type is reported against "region" as a whole.
    auto number = [&](const json& n, double& out) -> Result<bool> {
        auto d = ArgConvert<double>::from(n);
        if (!d) return args.invalid("region", d.error());
        out = *d;
        return true;
    };
    if (v.is_array()) {
        if (v.size() != 4)
            return args.invalid("region", "invalid length " + std::to_string(v.size()) +
                                              ", expected struct OcrRegion with 4 elements");
        // [10, 20, 300, 40] gives x=10, y=20, w=300, h=40. The values' ranges are not checked
        // here.
        for (int i = 0; i < 4; ++i) TRY(number(v[i], *fields[i]));
    } else if (v.is_object()) {
        // All four names must be present; other keys in the object are ignored.
        for (int i = 0; i < 4; ++i) {
            auto f = v.find(kNames[i]);
            if (f == v.end())
                return args.invalid("region", std::string("missing field `") + kNames[i] + "`");
            TRY(number(*f, *fields[i]));
        }
    } else {
        return args.invalid("region", invalid_type(v, "struct OcrRegion"));
    }
    return std::optional<OcrRegion>(r);
}

// The reply keeps the result's key order, so it is written as text.
Result<std::string> ocr_image_cmd(const Args& args, Context& ctx) {
    // The arguments are read first, so a malformed region fails before the settings are loaded or
    // recognition starts.
    auto path = TRY(args.get<std::string>("path"));
    auto region = TRY(region_arg(args));
    auto settings = load_settings();
    auto result = TRY(run_ocr(path, region, settings, recognizer(ctx)));
    // Text that is not valid UTF-8 is written as U+FFFD; the default handler would throw instead.
    return ocr_result_json(result).dump(-1, ' ', false,
                                        nlohmann::ordered_json::error_handler_t::replace);
}

// Tables of the run the page holds, computed under the cache's lock so that a run finishing
// meanwhile cannot swap the picture and boxes from under them.
Result<std::string> ocr_tables_cmd(const Args& args, Context&) {
    const auto token = TRY(args.get<std::uint64_t>("tableToken"));
    // This failure is the answer if the cache is empty, as the callback then returns without
    // touching it.
    Result<std::string> reply = fail(kOcrResultGoneText);
    with_ocr_cache([&](const std::optional<OcrCacheContent>& cache) {
        if (!cache) return;
        // The token ties the request to one run. If another run has since filled the cache, its
        // tables would belong to a different picture.
        if (cache->token != token) {
            reply = fail(kOcrResultReplacedText);
            return;
        }
        auto tables = recognize_tables(cache->image, cache->boxes);
        // The boxes found are in the coordinates of the cached picture; the page needs them in
        // those of the original.
        auto to_original = [&](OcrPoint p) { return cache->to_original(p); };
        auto map_rect = [&](auto& r) {
            // The new box is computed in full before any field of r changes, since all four old
            // values go into it.
            auto b = transformed_bbox({r.x, r.y, r.w, r.h}, to_original);
            r.x = b.x, r.y = b.y, r.w = b.w, r.h = b.h;
        };
        // Cells and tables are changed in place, hence the references. Each rectangle must be
        // mapped exactly once; a second pass would shift it again.
        for (auto& t : tables) {
            for (auto& c : t.cells) map_rect(c);
            map_rect(t);
        }
        reply = ocr_tables_json(tables).dump(-1, ' ', false,
                                             nlohmann::ordered_json::error_handler_t::replace);
    });
    return reply;
}

Result<json> ocr_available_cmd(const Args&, Context& ctx) {
    return json(ocr_available(load_settings(), recognizer(ctx)));
}

// With no default for the locale `def` is empty, so every entry gets "default": false. Otherwise
// the entry whose data name equals it is marked.
Result<json> ocr_languages_cmd(const Args&, Context& ctx) {
    auto installed = recognizer(ctx).installed_languages();
    auto def = locale_default_ocr_data(installed);
    json out = json::array();
    for (auto& data : installed) {
        auto lang = system_ocr_language(data);
        out.push_back(
            json{{"tag", lang.tag}, {"name", lang.name}, {"default", def && *def == data}});
    }
    return out;
}

Result<json> ocr_engines_cmd(const Args&, Context& ctx) {
    auto settings = load_settings();
    // An unset engine and an empty string both mean the system engine.
    const std::string current =
        settings.ocr_engine && !settings.ocr_engine->empty() ? *settings.ocr_engine : "system";
    json engines = json::array();
    // The system engine is listed first, whether or not it can be used; "installed" tells which.
    engines.push_back(json{
        {"id", "system"},
        {"name", "系统自带 OCR"},
        {"desc",
         "系统 Tesseract 识别器，不联网；随系统语言包（tesseract-ocr-*）提供，弱于插件引擎"
         "（倾斜/竖排/艺术字较弱）"},
        {"installed", ocr_available(settings, recognizer(ctx))},
        {"builtin", true},
        {"current", current == "system"},
        {"languages", json::array()},
        {"dir", nullptr},
    });
    // Records whether some entry already stands for the chosen engine. Once true it stays true
    // through the loop below.
    bool current_listed = current == "system";
    for (auto& p : scan_ocr_plugins()) {
        const auto& d = p.descriptor;
        current_listed = current_listed || d.id == current;
        engines.push_back(json{
            {"id", d.id},
            {"name", d.name.empty() ? d.id : d.name},
            {"desc", d.description},
            {"installed", ocr_plugin_installed(p)},
            {"builtin", false},
            {"current", d.id == current},
            {"languages", d.engine.languages},
            {"dir", folder_text(p.folder)},
        });
    }
    // The chosen engine may have lost its plug-in. With "abc" stored and only "xyz" found, neither
    // the system entry nor "xyz" is current, so "abc" is added as not installed and the list still
    // shows the choice. Its folder is the place in the user's plug-in directory where it would
    // belong.
    if (!current_listed) {
        engines.push_back(json{
            {"id", current},
            {"name", current},
            {"desc", "所选引擎的插件未安装（放回 plugin 目录即可恢复）"},
            {"installed", false},
            {"builtin", false},
            {"current", true},
            {"languages", json::array()},
            {"dir", folder_text(user_plugin_path(component_locations(), current))},
        });
    }
    return json{
        {"engines", std::move(engines)},
        {"lang", settings.ocr_lang ? json(*settings.ocr_lang) : json(nullptr)},
        {"enhance", ocr_enhance_on(settings)},
    };
}

}  // namespace

// Handlers that return finished JSON text go through add_text, those that return a JSON value
// through add.
void register_ocr_commands(Dispatcher& d) {
    d.add_text("ocr_image_cmd", ocr_image_cmd);
    d.add_text("ocr_tables_cmd", ocr_tables_cmd);
    d.add("ocr_available_cmd", ocr_available_cmd);
    d.add("ocr_languages_cmd", ocr_languages_cmd);
    d.add("ocr_engines_cmd", ocr_engines_cmd);
}

}  // namespace vistelo
